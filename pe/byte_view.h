// A bounds-checked little-endian view of bytes owned elsewhere: the one
// reader of fields in the files this directory reads for nobody's word (PE
// images, their resource formats, type library headers). The decoding is
// common/little_endian.h's; the view adds the check.
//
// Every read checks that its bytes lie inside the view before it reads, and
// raises Error, constructed from one line, when they do not:
//   "read of N bytes at offset 0xX runs past the end of its M bytes"
// or, for a read that names what it reads,
//   "WHAT lies beyond its M bytes".
// Nothing outside the view is ever read. A view is valid as long as the
// bytes it views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/little_endian.h"

namespace pe {

// A file that is not what its reader reads, or that is damaged: what() is
// one line saying what is wrong.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and the hex digits of `value`, upper case, without leading zeros
// (common/hex.h): how the readers name offsets and numbers in their messages.
inline std::string Hex(std::uint64_t value) { return common::Hex(value, common::HexCase::kUpper); }

// The message of a read of `length` bytes at `offset` of `size` bytes
// (above); `what` may be null.
std::string OutOfBounds(std::size_t offset, std::size_t length, std::size_t size, const char* what);

template <class Error>
class CheckedBytes {
 public:
  CheckedBytes() = default;
  CheckedBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  explicit CheckedBytes(const std::vector<std::uint8_t>& bytes)
      : CheckedBytes(bytes.data(), bytes.size()) {}

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const std::uint8_t* data() const { return m_data; }
  const std::uint8_t* begin() const { return m_data; }
  const std::uint8_t* end() const { return m_data + m_size; }

  // Raises Error unless `length` bytes at `offset` lie inside the view.
  void Require(std::size_t offset, std::size_t length, const char* what = nullptr) const {
    if (offset > m_size || length > m_size - offset)
      throw Error(OutOfBounds(offset, length, m_size, what));
  }
  std::uint8_t U8(std::size_t offset, const char* what = nullptr) const {
    Require(offset, 1, what);
    return m_data[offset];
  }
  std::uint16_t U16(std::size_t offset, const char* what = nullptr) const {
    Require(offset, 2, what);
    return common::Le16(m_data + offset);
  }
  std::uint32_t U32(std::size_t offset, const char* what = nullptr) const {
    Require(offset, 4, what);
    return common::Le32(m_data + offset);
  }
  std::uint64_t U64(std::size_t offset, const char* what = nullptr) const {
    Require(offset, 8, what);
    return common::Le64(m_data + offset);
  }
  // The `length` bytes at `offset`, as a view of their own.
  CheckedBytes Slice(std::size_t offset, std::size_t length, const char* what = nullptr) const {
    Require(offset, length, what);
    return CheckedBytes(m_data + offset, length);
  }
  std::vector<std::uint8_t> Copy() const { return {m_data, m_data + m_size}; }

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

// The view of the PE reader and the resource formats.
using ByteView = CheckedBytes<FormatError>;

}  // namespace pe
