// The fault layer's end of a process on the real platform (fault_layer.h):
// the process terminates itself, as another process would terminate it.
// The platform's own declarations come before the platform's headers, which
// define macros over names that types.h declares.
#include "platform/testing/fault_layer.h"

#include <windows.h>

namespace platform::faults {

void EndProcess(std::uint32_t exitCode) {
  ::TerminateProcess(::GetCurrentProcess(), exitCode);
  // TerminateProcess of the calling process does not return.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace platform::faults
