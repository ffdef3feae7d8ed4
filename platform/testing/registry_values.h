// Registry values as tests write and expect them, on either backend: the
// bytes the registry holds for text (UTF-16 units, little-endian), for a
// REG_SZ (the text and its terminator) and for a REG_DWORD, the values made
// of them, and a REG_SZ's text read back. The one home of these bytes for
// every test program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_dump.h"
#include "platform/types.h"

namespace platform::testing {

using ValueBytes = std::vector<std::uint8_t>;

// The units as they stand, each as two bytes, low byte first.
inline ValueBytes UnitBytes(std::u16string_view units) {
  ValueBytes bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// A REG_SZ's data: the text's units and a terminator.
inline ValueBytes SzBytes(std::u16string_view text) {
  ValueBytes bytes = UnitBytes(text);
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A REG_DWORD's data: four bytes, low byte first.
inline ValueBytes DwordBytes(std::uint32_t number) {
  return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
          static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

// Values of a dump (registry_dump.h): a REG_SZ (or another string type) of
// `text`, a REG_MULTI_SZ of exactly `units` (terminators included by the
// caller), a REG_DWORD.
inline RegistryValue Sz(const std::u16string& name, std::u16string_view text, DWORD type = REG_SZ) {
  return {name, type, SzBytes(text)};
}
inline RegistryValue Multi(const std::u16string& name, std::u16string_view units) {
  return {name, REG_MULTI_SZ, UnitBytes(units)};
}
inline RegistryValue Dword(const std::u16string& name, std::uint32_t number) {
  return {name, REG_DWORD, DwordBytes(number)};
}

// The text of a REG_SZ value: its units up to the last, which must be a
// terminator; none for another type or data that is no such text.
inline std::optional<std::u16string> SzText(const RegistryValue& value) {
  const ValueBytes& data = value.data;
  if (value.type != REG_SZ || data.size() < 2 || data.size() % 2 != 0 ||
      data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
    return std::nullopt;
  }
  std::u16string text;
  for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  return text;
}

// The text of the REG_SZ value `name` ("" for the default value) of `key`;
// none when it has no such value.
inline std::optional<std::u16string> SzText(const RegistryKey& key, const std::u16string& name) {
  for (const RegistryValue& value : key.values) {
    if (value.name == name) return SzText(value);
  }
  return std::nullopt;
}

}  // namespace platform::testing
