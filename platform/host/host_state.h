// Internal state shared by the files of the emulated platform: the name
// comparison that the registry, the resources and lstrcmpiW use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/case_fold.h"
#include "platform/types.h"

namespace platform::host {

// Case folding of names (platform/case_fold.h).
using platform::CompareNoCase;
using platform::EqualNoCase;
using platform::FoldCase;

}  // namespace platform::host

namespace platform::host {

// Registry access for the emulated COM objects: creates every key of `path`
// below `root`, or deletes the last key of `path` (which must have no
// sub-keys). Neither counts as a platform call nor opens a handle.
LONG CreateKeyPath(HKEY root, const std::u16string& path);
LONG DeleteKeyPath(HKEY root, const std::u16string& path);
bool KeyExists(HKEY root, const std::u16string& path);

// Back to the state at start: file names of the modules, locale settings.
void ResetModuleNames();
void ResetLocaleSettings();

}  // namespace platform::host
