// Internal state shared by the files of the emulated platform: the name
// comparison that the registry, the resources and lstrcmpiW use.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/case_fold.h"
#include "platform/types.h"

namespace platform::host {

// Case folding of names (common/case_fold.h).
using common::CompareNoCase;
using common::EqualNoCase;
using common::FoldCase;

}  // namespace platform::host

namespace platform::host {

// Registry access for the emulated COM objects: creates every key of `path`
// below `root` (and sets its default value to `defaultText` when given), or
// deletes the last key of `path`, with the keys below it or only when it has
// none. Neither counts as a platform call nor opens a handle.
enum class KeyDeletion { kWithoutSubKeys, kWithSubKeys };
LONG CreateKeyPath(HKEY root, const std::u16string& path,
                   const std::u16string* defaultText = nullptr);
LONG DeleteKeyPath(HKEY root, const std::u16string& path,
                   KeyDeletion deletion = KeyDeletion::kWithoutSubKeys);
bool KeyExists(HKEY root, const std::u16string& path);
// What the key at `path` holds: its default value's text (when it has a
// string one) and its sub-keys' names; nullopt when the key is missing.
struct KeyContents {
  std::optional<std::u16string> defaultText;
  std::vector<std::u16string> subKeys;
};
std::optional<KeyContents> ReadKeyPath(HKEY root, const std::u16string& path);

// Makes opening the key at `path` under `root` fail with ERROR_ACCESS_DENIED
// for any bit of `deniedAccess` but READ_CONTROL, until the registry is reset
// (the test control platform::testing::DenyAccess).
void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess);

// Back to the state at start: file names of the modules, locale settings,
// type library files.
void ResetModuleNames();
void ResetLocaleSettings();
void ResetTypeLibs();

}  // namespace platform::host
