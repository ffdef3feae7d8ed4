// Text helpers of the reader: UTF-16LE units in the chunk compared, copied
// and written as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace msgtool::evtx::detail {

// True when the `length` UTF-16LE units at `text` are the ASCII `name`.
inline bool NameIs(const std::uint8_t* text, std::size_t length, std::string_view name) {
  if (length != name.size()) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (text[2 * i] != static_cast<std::uint8_t>(name[i]) || text[2 * i + 1] != 0) return false;
  return true;
}

inline void AppendUtf16(const std::uint8_t* text, std::size_t units, std::u16string& out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // On a little-endian host the units as stored are the string's: copied
  // through an aligned buffer a block at a time, appended without the
  // zero fill of a resize.
  char16_t block[256];
  while (units > 0) {
    const std::size_t n = units < std::size(block) ? units : std::size(block);
    std::memcpy(block, text, 2 * n);
    out.append(block, n);
    text += 2 * n;
    units -= n;
  }
#else
  const std::size_t start = out.size();
  out.resize(start + units);
  for (std::size_t i = 0; i < units; ++i)
    out[start + i] = static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
#endif
}

// What UTF-8 output escapes: nothing, text content (& < >), or a value in
// single quotes (& < > ' ").
enum class Escape { kNone = 0, kContent = 1, kAttribute = 2 };

// Appends UTF-16LE units as UTF-8 in the event's XML: unpaired surrogates,
// and with kContent or kAttribute every character XML cannot carry, become
// U+FFFD (common/xml_text.h); TAB, LF and CR stand as they are.
void AppendUtf8(const std::uint8_t* text, std::size_t units, Escape escape, std::string& out);
// Appends Latin-1 bytes (an ANSI string) as UTF-8, by the same rule.
void AppendLatin1Utf8(const std::uint8_t* text, std::size_t size, Escape escape, std::string& out);

}  // namespace msgtool::evtx::detail
