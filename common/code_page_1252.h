// Code page 1252, the ANSI code page of an English system: the emulation's
// MultiByteToWideChar for it, and what msgtool makes of the platform's ANSI
// paths (ANSI message entries, the S and hs insert formats).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// The characters of bytes 0x80-0x9F; every other byte stands for the code
// point of the same value. Bytes the code page leaves undefined map to the
// C1 control of the same value, as the platform's table does.
inline constexpr std::array<char16_t, 32> kCodePage1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The UTF-16 unit of a byte.
inline char16_t FromCodePage1252(std::uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCodePage1252High[byte - 0x80u]
                                     : static_cast<char16_t>(byte);
}

// The UTF-16 text of the code-page-1252 bytes [first, last) (char or
// std::uint8_t).
template <typename Iterator>
std::u16string TextFromCodePage1252(Iterator first, Iterator last) {
  std::u16string text;
  text.reserve(static_cast<std::size_t>(last - first));
  for (; first != last; ++first) text += FromCodePage1252(static_cast<std::uint8_t>(*first));
  return text;
}

// A unit through the code page and back: itself when the code page has it,
// '?' otherwise (no best-fit mapping).
inline char16_t ThroughCodePage1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (char16_t high : kCodePage1252High) {
    if (high == c) return c;
  }
  return u'?';
}

}  // namespace common
