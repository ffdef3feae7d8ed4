// The fault layer's own vocabulary, for the code that builds on it: the
// identifiers of the fault points (every call of platform/calls.h and the
// fault points of the objects' methods) and the trip of one of them. Tests
// use platform/testing/faults.h.
#pragma once

#include <cstdint>

#include "platform/calls.h"

namespace platform::faults {

enum class Call : int {
#define PLATFORM_FAULT_POINT_ID(result, name, failure, logging, parameters, arguments) name,
  PLATFORM_CALLS(PLATFORM_FAULT_POINT_ID)
#undef PLATFORM_FAULT_POINT_ID
#define PLATFORM_METHOD_POINT_ID(id, name) id,
      PLATFORM_METHOD_FAULT_POINTS(PLATFORM_METHOD_POINT_ID)
#undef PLATFORM_METHOD_POINT_ID
          kCount
};

// How an injected fault makes a call fail (the failure column of calls.h).
enum class FailsBy { kCode, kNull, kLastError, kWaitFailed, kNever };
// Whether a call goes to the call log or is only counted.
enum class Logging { kLogged, kCounted };

// Counts (and logs) one call of `call`. Returns true when an injected fault
// is due for this call, with the fault's code in *code.
bool Trip(Call call, std::int32_t* code);

// Ends the process at once with `exitCode`, as a process killed from outside
// ends: nothing returns, nothing is unwound or destroyed, no module hears of
// it. Defined by each backend's test support (TerminateProcess on the real
// platform, std::_Exit on the host).
[[noreturn]] void EndProcess(std::uint32_t exitCode);

}  // namespace platform::faults
