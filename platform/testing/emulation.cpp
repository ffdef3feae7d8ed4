// Test controls of the emulated platform (emulation.h).
#include "platform/testing/emulation.h"

#include <cstdlib>

#include "platform/testing/fault_layer.h"

namespace platform::testing {

void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess) {
  host::DenyAccess(root, path, deniedAccess);
}

void ResetAll() {
  ClearFaults();
  ResetCallLog();
  machine::Reset();
}

}  // namespace platform::testing

namespace platform::faults {

// The emulated machine lives in the process: it ends with it.
void EndProcess(std::uint32_t exitCode) { std::_Exit(static_cast<int>(exitCode)); }

}  // namespace platform::faults
