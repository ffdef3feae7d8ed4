// Test controls of the emulated platform (emulation.h).
#include "platform/testing/emulation.h"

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
