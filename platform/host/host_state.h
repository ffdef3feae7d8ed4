// Internal state shared by the files of the emulated platform: the leak
// counters, and the name comparison that the registry, the resources and
// lstrcmpiW use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::host {

// Live-object counters behind the leak counters of testing.h.
struct Counters {
  std::atomic<int> openKeyHandles{0};
  std::atomic<int> taskMemBlocks{0};
  std::atomic<int> heapBlocks{0};
  std::atomic<int> bstrs{0};
  std::atomic<int> criticalSections{0};
  std::atomic<int> mutexHandles{0};
  std::atomic<int> dataModules{0};
  std::atomic<int> typeLibs{0};
  std::atomic<int> catRegisters{0};
};
Counters& Live();

// Case folding of names: ASCII and Latin-1 letters, as the platform's
// upper-casing does for them; every other unit compares as it stands.
constexpr char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}
// <0, 0, >0 like a case-insensitive ordinal comparison.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Text helpers for descriptions and failure messages.
std::string ToUtf8(std::u16string_view text);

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
