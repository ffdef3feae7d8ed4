// A GUID as text, in the platform's braced upper-case form
// ("{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}"), and back from that form at
// compile time, so that a GUID written once as text also serves as a GUID.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// Braces, 32 digits and 4 dashes, without the terminator.
inline constexpr int kGuidTextLength = 38;

// Writes the text of `guid` and a terminator to `out` (kGuidTextLength + 1
// units).
inline void FormatGuid(const GUID& guid, char16_t* out) {
  static const char kHex[] = "0123456789ABCDEF";
  char16_t* p = out;
  auto hex = [&p](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
      *p++ = static_cast<char16_t>(kHex[(value >> (4 * i)) & 15]);
  };
  *p++ = u'{';
  hex(guid.Data1, 8);
  *p++ = u'-';
  hex(guid.Data2, 4);
  *p++ = u'-';
  hex(guid.Data3, 4);
  *p++ = u'-';
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  *p++ = u'}';
  *p = 0;
}

namespace guid_text_detail {
constexpr std::uint32_t Digit(char c) {
  return c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
         : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
         : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                : throw "not a hexadecimal digit";
}
constexpr std::uint32_t Hex(const char* text, int at, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) value = (value << 4) | Digit(text[at + i]);
  return value;
}
constexpr std::uint8_t Byte(const char* text, int at) {
  return static_cast<std::uint8_t>(Hex(text, at, 2));
}
}  // namespace guid_text_detail

// The GUID that braced text in the form above names; for constants, where a
// malformed text fails the build.
constexpr GUID GuidFromText(const char (&text)[kGuidTextLength + 1]) {
  using guid_text_detail::Byte;
  using guid_text_detail::Hex;
  return text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
                 text[24] != '-' || text[37] != '}'
             ? throw "not a braced GUID"
             : GUID{Hex(text, 1, 8),
                    static_cast<std::uint16_t>(Hex(text, 10, 4)),
                    static_cast<std::uint16_t>(Hex(text, 15, 4)),
                    {Byte(text, 20), Byte(text, 22), Byte(text, 25), Byte(text, 27), Byte(text, 29),
                     Byte(text, 31), Byte(text, 33), Byte(text, 35)}};
}

}  // namespace platform
