// Test controls of the emulated platform (emulation.h).
#include "platform/testing/emulation.h"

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

void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess) {
  host::DenyAccess(root, path, deniedAccess);
}

void ResetAll() {
  ClearFaults();
  ResetCallLog();
  machine::Reset();
}

}  // namespace platform::testing
