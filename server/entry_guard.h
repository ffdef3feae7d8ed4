// The exported entry points never let an exception escape into their caller
// (the loader, the COM run time, a registration program): each runs its work
// through one of these guards.
#pragma once

#include <new>

#include "platform/types.h"
#include "registrar/status.h"

namespace messages {

// The HRESULT of `work`, or the status that an escaping exception stands for:
// E_OUTOFMEMORY for std::bad_alloc, the carried status of a CStatusException,
// E_UNEXPECTED for anything else.
template <typename Work>
[[nodiscard]] platform::HRESULT GuardedStatus(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  } catch (const CStatusException& e) {
    return e.Status();
  } catch (...) {
    return platform::E_UNEXPECTED;
  }
}

// The BOOL of `work`, or FALSE when an exception escapes it: the loader then
// fails a process attach, and ignores the answer for the other reasons.
template <typename Work>
[[nodiscard]] platform::BOOL GuardedBool(Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return platform::FALSE;
  }
}

}  // namespace messages
