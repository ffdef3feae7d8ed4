// Substitution values as text: every value type of the binary XML written
// the way the platform's event API writes it in an event's XML and in its
// insertion strings.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace msgtool::evtx::detail {

// A substitution value: its type byte and its bytes in the chunk.
struct Value {
  std::uint8_t type = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// Appends an integer in decimal, as every form writes numbers.
template <typename T>
void AppendNumber(T value, std::string& out) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// True for UTF-16 and ANSI strings, the types whose text is not ASCII.
inline bool IsStringType(std::uint8_t type) { return type == 0x01 || type == 0x02; }

// Appends a value of any type but the strings, binary XML and arrays as
// ASCII text. An empty value (size 0) gives no text. Returns false for a
// value too short for its type.
bool AppendScalarText(std::uint8_t type, const std::uint8_t* data, std::size_t size,
                      std::string& out);

// Calls `item(type, data, size)` for each element of an array value (type
// with 0x80), with the element type: strings are split at their
// terminating zeros, fixed-size types every item size, SIDs by their own
// length. Returns false when the bytes do not split into whole elements.
template <typename Item>
bool ForEachItem(const Value& value, Item&& item);

// A SYSTEMTIME's 16 bytes as FILETIME; false for fields out of range.
bool SystemTimeToFileTime(const std::uint8_t* data, std::uint64_t& fileTime);

// The size of one element of a fixed-size type, or 0 for the others.
std::size_t FixedSize(std::uint8_t type, std::size_t valueSize);

template <typename Item>
bool ForEachItem(const Value& value, Item&& item) {
  const std::uint8_t type = static_cast<std::uint8_t>(value.type & 0x7F);
  const std::uint8_t* p = value.data;
  const std::uint8_t* end = value.data + value.size;
  if (type == 0x01) {  // UTF-16 strings, each ended by a zero unit
    while (end - p >= 2) {
      const std::uint8_t* q = p;
      while (end - q >= 2 && (q[0] | q[1]) != 0) q += 2;
      item(type, p, static_cast<std::size_t>(q - p));
      p = end - q >= 2 ? q + 2 : end;
    }
    return true;
  }
  if (type == 0x02) {  // ANSI strings, each ended by a zero byte
    while (p < end) {
      const std::uint8_t* q = p;
      while (q < end && *q != 0) ++q;
      item(type, p, static_cast<std::size_t>(q - p));
      p = q < end ? q + 1 : end;
    }
    return true;
  }
  if (type == 0x13) {  // SIDs: 8 bytes and 4 per sub-authority
    while (p < end) {
      if (end - p < 8) return false;
      const std::size_t size = 8 + 4 * std::size_t{p[1]};
      if (static_cast<std::size_t>(end - p) < size) return false;
      item(type, p, size);
      p += size;
    }
    return true;
  }
  const std::size_t size = FixedSize(type, value.size);
  if (size == 0 || value.size % size != 0) return false;
  for (; p < end; p += size) item(type, p, size);
  return true;
}

}  // namespace msgtool::evtx::detail
