// Numbers written as hexadecimal text: the one routine behind the offsets
// and numbers the readers name in their messages, the hex integers of the
// event log's values and the code points of encoded XML names.
//
// The rule: "0x" (unless the caller names no prefix), then the digits of the
// value without leading zeros, at least `minDigits` of them (zeros in front
// when it is shorter), in the case the caller names:
//   HexCase::kLower  0x1f   as the platform's event API writes HexInt
//                           values, and the event-log reader's warnings
//   HexCase::kUpper  0x1F   the PE reader's messages
#pragma once

#include <cstdint>
#include <string>

namespace common {

enum class HexCase { kLower, kUpper };
enum class HexPrefix { k0x, kNone };

inline void AppendHex(std::string& out, std::uint64_t value, HexCase letters,
                      HexPrefix prefix = HexPrefix::k0x, int minDigits = 1) {
  const char* const digits = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  char buffer[16];
  int count = 0;
  do {
    buffer[count++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (prefix == HexPrefix::k0x) out += "0x";
  for (int i = count; i < minDigits; ++i) out += '0';
  while (count > 0) out += buffer[--count];
}

inline std::string Hex(std::uint64_t value, HexCase letters) {
  std::string text;
  AppendHex(text, value, letters);
  return text;
}

}  // namespace common
