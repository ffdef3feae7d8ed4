// Critical sections and interlocked counters of the emulated platform. A
// critical section's storage holds a recursive mutex, which, like the
// platform's, the owning thread may enter again.
#include <mutex>
#include <new>

#include "platform/backend.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"

namespace platform {
namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque),
              "a critical section's storage must hold the emulated lock");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "a critical section's storage must be aligned for the emulated lock");

std::recursive_mutex* MutexOf(CRITICAL_SECTION* section) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD /*spinCount*/) {
  new (section->opaque) std::recursive_mutex;
  return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->unlock(); }

void DeleteCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->~recursive_mutex(); }

LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

}  // namespace PLATFORM_BACKEND
