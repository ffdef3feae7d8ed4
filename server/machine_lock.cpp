// The machine-wide lock of registration and removal.
#include "server/machine_lock.h"

#include <utility>

#include "registrar/status.h"
#include "server/key_name.h"
#include "server/module.h"

namespace messages {

namespace {

constexpr char16_t kLockNamePrefix[] = u"Global\\";
constexpr char16_t kLockNameSuffix[] = u".Registration";
constexpr int kLockNameCapacity = 64;
static_assert(sizeof(kLockNamePrefix) + sizeof(kAppId) + sizeof(kLockNameSuffix) <=
                  kLockNameCapacity * sizeof(char16_t),
              "the registration lock's name fits its buffer");

}  // namespace

CMachineLock::~CMachineLock() { Release(); }

CMachineLock::CMachineLock(CMachineLock&& other) noexcept
    : m_mutex(std::exchange(other.m_mutex, nullptr)) {}

CMachineLock& CMachineLock::operator=(CMachineLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_mutex = std::exchange(other.m_mutex, nullptr);
  }
  return *this;
}

HRESULT CMachineLock::Acquire(const char16_t* name, platform::DWORD timeoutMilliseconds) {
  Release();
  const platform::HANDLE mutex = platform::CreateMutexW(nullptr, platform::FALSE, name);
  if (mutex == nullptr) return StatusFromLastError();
  const platform::DWORD waited = platform::WaitForSingleObject(mutex, timeoutMilliseconds);
  // An abandoned mutex is owned all the same; what its owner left half done
  // is done again by the holder's own work.
  if (waited == platform::WAIT_OBJECT_0 || waited == platform::WAIT_ABANDONED) {
    m_mutex = mutex;
    return platform::S_OK;
  }
  const HRESULT status = waited == platform::WAIT_TIMEOUT
                             ? platform::HRESULT_FROM_WIN32(platform::ERROR_TIMEOUT)
                             : StatusFromLastError();
  // The failure to report is the wait's; a handle that will not close is
  // nothing more the caller could act on.
  static_cast<void>(platform::CloseHandle(mutex));
  return status;
}

void CMachineLock::Release() {
  if (m_mutex == nullptr) return;
  // A refused release leaves the mutex to be abandoned when the thread ends;
  // closing the handle is all that is left to do here, and a release has no
  // one to report to.
  static_cast<void>(platform::ReleaseMutex(m_mutex));
  static_cast<void>(platform::CloseHandle(std::exchange(m_mutex, nullptr)));
}

HRESULT AcquireRegistrationLock(CMachineLock& lock) {
  CKeyNameBuilder<kLockNameCapacity> name;
  // Cannot fail: the static_assert above sizes the buffer.
  static_cast<void>(name.Append(kLockNamePrefix));
  static_cast<void>(name.Append(kAppId));
  static_cast<void>(name.Append(kLockNameSuffix));
  return lock.Acquire(name.Name(), kRegistrationLockTimeout);
}

}  // namespace messages
