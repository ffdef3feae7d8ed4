// The leak counters and the name comparison of the emulated platform.
#include "platform/host/host_state.h"
#include "platform/host/testing.h"
#include "platform/utf8.h"

namespace platform::host {

Counters& Live() {
  static Counters* counters = new Counters;
  return *counters;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]);
    const char16_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::string ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace platform::host

namespace platform::testing {

int OpenKeyHandles() { return host::Live().openKeyHandles; }
int LiveTaskMemBlocks() { return host::Live().taskMemBlocks; }
int LiveHeapBlocks() { return host::Live().heapBlocks; }
int LiveBstrs() { return host::Live().bstrs; }
int LiveCriticalSections() { return host::Live().criticalSections; }
int OpenMutexHandles() { return host::Live().mutexHandles; }
int LoadedDataModules() { return host::Live().dataModules; }
int LiveTypeLibs() { return host::Live().typeLibs; }
int LiveCatRegisters() { return host::Live().catRegisters; }

}  // namespace platform::testing
