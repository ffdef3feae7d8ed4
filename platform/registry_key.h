// A registry key with its values, as data: the one model of a key wherever
// keys are read back rather than opened. The registry dump
// (registry_dump.h) and the emulated machine's ReadRegistry give keys of
// this model, msgtool's reader of registry exports gives them, harvest
// reports the module's registration in them, and event sources are found
// in them.
//
// - A value's type is the platform's own number (REG_SZ, REG_DWORD, ... in
//   types.h); a type without a name there is kept as it is.
// - A value's data is as the registry holds it: strings as UTF-16LE with
//   their terminators, a REG_DWORD as four little-endian bytes.
// - A key's path is its names joined by '\'; what it starts from is the
//   reader's to say (the dumped key, a root's full name, the text between
//   an export's brackets).
// - Keys and values compare exactly (names with their case, data byte for
//   byte); where a reader orders or finds them ignoring case, it says so.
//
// Header-only: the Linux tool uses it without the platform's backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct RegistryValue {
  std::u16string name;  // empty for the default value
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  bool operator==(const RegistryValue& other) const {
    return name == other.name && type == other.type && data == other.data;
  }
  bool operator!=(const RegistryValue& other) const { return !(*this == other); }
};

struct RegistryKey {
  std::u16string path;
  std::vector<RegistryValue> values;
  bool operator==(const RegistryKey& other) const {
    return path == other.path && values == other.values;
  }
  bool operator!=(const RegistryKey& other) const { return !(*this == other); }
};

// The text of a REG_SZ or REG_EXPAND_SZ value, up to its first terminator
// (all of it when it has none; an odd last byte is no unit); none for other
// types.
inline std::optional<std::u16string> RegistryText(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// The number of a REG_DWORD value of four bytes, little-endian; none for
// other types and sizes.
inline std::optional<std::uint32_t> RegistryNumber(const RegistryValue& value) {
  if (value.type != REG_DWORD || value.data.size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 4; i-- > 0;) number = number << 8 | value.data[i];
  return number;
}

}  // namespace platform
