// Critical sections of the module and the engine.
//
// TryInitLock initialises a lock and reports a failure as a status; the
// module's records and the registrar initialise every lock through it.
// CLockGuard holds an initialised lock for its scope, so that a lock is left
// on every way out, exceptions included.
#pragma once

#include "platform/platform.h"

namespace messages {

// S_OK, or E_OUTOFMEMORY when the platform cannot initialise the lock.
[[nodiscard]] inline platform::HRESULT TryInitLock(platform::CRITICAL_SECTION* lock) {
  return platform::InitializeCriticalSectionAndSpinCount(lock, 0) ? platform::S_OK
                                                                  : platform::E_OUTOFMEMORY;
}

class CLockGuard {
 public:
  explicit CLockGuard(platform::CRITICAL_SECTION* lock) : m_lock(lock) {
    platform::EnterCriticalSection(m_lock);
  }
  ~CLockGuard() { platform::LeaveCriticalSection(m_lock); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  platform::CRITICAL_SECTION* m_lock;
};

}  // namespace messages
