// The registry keys of a type library's registration, below
// HKEY_CLASSES_ROOT, as the platform's RegisterTypeLib writes them for a
// library without type descriptions:
//
//   TypeLib\{id}                     the library (the id as braced text)
//     <major>.<minor>                the version; default value: the help string
//       FLAGS                        default value: the library's flags, decimal
//       <locale>\<system kind>       default value: the library's file
//       HELPDIR                      default value: the help directory
//
// Versions and locale in lower-case hexadecimal without leading zeros; the
// system kind by its name (win16, win32, mac, win64). UnRegisterTypeLib
// deletes its system kind's file key, then what that leaves empty: the
// locale's key, FLAGS, HELPDIR and the version's key when nothing else is
// below the version (another system kind's or locale's file keys keep them),
// and the library's key when no other version is left below it.
//
// Built in a caller's buffer, without allocation: the module uses it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr char16_t kTypeLibKey[] = u"TypeLib";
inline constexpr char16_t kTypeLibFlagsKey[] = u"FLAGS";
inline constexpr char16_t kTypeLibHelpDirectoryKey[] = u"HELPDIR";

// The name of a system kind in a registration's file key; null for a kind
// the platform has no name for.
inline const char16_t* SystemKindName(SYSKIND kind) {
  constexpr const char16_t* kNames[] = {u"win16", u"win32", u"mac", u"win64"};
  const auto index = static_cast<std::size_t>(kind);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : nullptr;
}

// How far down a registration's path goes.
enum class TypeLibKeyLevel {
  kLibrary,  // TypeLib\{id}
  kVersion,  // TypeLib\{id}\<major>.<minor>
  kFile,     // TypeLib\{id}\<major>.<minor>\<locale>\<system kind>
};

// Writes the path of a registration's key, with a terminator, to `out`
// (`capacity` units). `guidText` is the library's id as braced text
// (StringFromGUID2). False when the path does not fit, or when the system
// kind has no name (kFile).
inline bool FormatTypeLibKey(const char16_t* guidText, const TLIBATTR& attributes,
                             TypeLibKeyLevel level, char16_t* out, std::size_t capacity) {
  std::size_t length = 0;
  const auto append = [&](const char16_t* text) {
    for (; *text != 0; ++text) {
      if (length + 1 >= capacity) return false;
      out[length++] = *text;
    }
    out[length] = 0;
    return true;
  };
  const auto appendHex = [&](std::uint32_t value) {
    char16_t digits[9];
    int count = 0;
    for (std::uint32_t rest = value; rest != 0 || count == 0; rest >>= 4) ++count;
    digits[count] = 0;
    for (int i = count - 1; i >= 0; --i, value >>= 4) digits[i] = u"0123456789abcdef"[value & 0xF];
    return append(digits);
  };
  if (capacity == 0 || !append(kTypeLibKey) || !append(u"\\") || !append(guidText)) return false;
  if (level == TypeLibKeyLevel::kLibrary) return true;
  if (!append(u"\\") || !appendHex(attributes.wMajorVerNum) || !append(u".") ||
      !appendHex(attributes.wMinorVerNum)) {
    return false;
  }
  if (level == TypeLibKeyLevel::kVersion) return true;
  const char16_t* kindName = SystemKindName(attributes.syskind);
  return kindName != nullptr && append(u"\\") && appendHex(attributes.lcid) && append(u"\\") &&
         append(kindName);
}

}  // namespace platform
