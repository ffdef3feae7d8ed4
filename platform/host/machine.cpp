// The emulated machine as a whole (machine.h); each part is set up in the
// file that emulates it.
#include "platform/host/machine.h"

#include "platform/host/host_state.h"

namespace platform::machine {

void Reset() {
  ResetRegistry();
  RemoveModuleFiles();
  host::ResetModuleNames();
  host::ResetTypeLibs();
  host::ResetLocaleSettings();
  ResetThreadLocale();
}

}  // namespace platform::machine
