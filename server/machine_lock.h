// CMachineLock: ownership of a named mutex, which excludes every other
// holder of the same name on the machine, in any process.
//
// Contract:
// - Empty, or holding one mutex handle whose mutex it owns.
// - Changes state only on success: a failed Acquire leaves it empty, with
//   nothing open.
// - Closes only what it owns: Release() and the destructor release the
//   mutex and close the handle.
// - Move-only.
// - Never raises an exception.
//
// The registration lock: registration and removal of the module hold the
// mutex named after the module's AppID for the whole of their work, so that
// overlapping calls (threads, regsvr32 runs, installer actions, the 32- and
// 64-bit builds) never interleave their registry writes.
#pragma once

#include "platform/platform.h"

namespace messages {

using platform::HRESULT;

class CMachineLock {
 public:
  CMachineLock() = default;
  ~CMachineLock();
  CMachineLock(CMachineLock&& other) noexcept;
  CMachineLock& operator=(CMachineLock&& other) noexcept;
  CMachineLock(const CMachineLock&) = delete;
  CMachineLock& operator=(const CMachineLock&) = delete;

  // Opens or creates the mutex `name` and waits at most `timeoutMilliseconds`
  // for it. S_OK once it is owned, also when its previous owner ended
  // without releasing it (that owner's work is then taken over);
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the wait runs out; the platform's
  // status when the mutex cannot be opened or waited for. An empty holder
  // only: a held lock is released first.
  [[nodiscard]] HRESULT Acquire(const char16_t* name, platform::DWORD timeoutMilliseconds);
  // Releases and closes what is held; an empty holder does nothing.
  void Release();

  bool Held() const { return m_mutex != nullptr; }

 private:
  platform::HANDLE m_mutex = nullptr;
};

// The longest wait for the registration lock. Registration takes
// milliseconds; only a registration that hangs makes another wait this long.
inline constexpr platform::DWORD kRegistrationLockTimeout = 60000;

// Takes the registration lock, the mutex Global\{AppID}.Registration, with
// the bounded wait, as Acquire does.
[[nodiscard]] HRESULT AcquireRegistrationLock(CMachineLock& lock);

}  // namespace messages
