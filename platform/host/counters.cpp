// The leak counters of the emulated platform.
#include "platform/host/host_state.h"
#include "platform/testing/emulation.h"

namespace platform::host {

Counters& Live() {
  static Counters* counters = new Counters;
  return *counters;
}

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
