// The machine-wide lock on the emulated platform: exclusion, the bounded
// wait, taking over an abandoned mutex, failures of the platform's calls,
// and the handles it leaves (none).
#include "server/machine_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::HANDLE;

constexpr char16_t kName[] = u"Global\\MachineLockTest";
const HRESULT kTimedOut = platform::HRESULT_FROM_WIN32(platform::ERROR_TIMEOUT);

class MachineLockTest : public testing::LeakCheckedTest {};

// The status of an Acquire with `timeout` on another thread, which lets the
// lock go again.
HRESULT AcquireFromOtherThread(platform::DWORD timeout) {
  HRESULT status = platform::E_UNEXPECTED;
  std::thread([&] {
    CMachineLock lock;
    status = lock.Acquire(kName, timeout);
    EXPECT_EQ(lock.Held(), platform::SUCCEEDED(status));
  }).join();
  return status;
}

TEST_F(MachineLockTest, ExcludesOtherHoldersUntilReleased) {
  CMachineLock lock;
  ASSERT_EQ(lock.Acquire(kName, 0), platform::S_OK);
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(testing::Held().mutexes, 1);
  EXPECT_EQ(AcquireFromOtherThread(0), kTimedOut);
  EXPECT_EQ(AcquireFromOtherThread(40), kTimedOut);
  EXPECT_EQ(testing::Held().mutexes, 1);  // the waiters closed theirs

  // Moved, the lock stays held by its new holder.
  CMachineLock moved = std::move(lock);
  EXPECT_FALSE(lock.Held());
  EXPECT_TRUE(moved.Held());
  EXPECT_EQ(AcquireFromOtherThread(0), kTimedOut);
  moved.Release();
  EXPECT_FALSE(moved.Held());
  EXPECT_EQ(AcquireFromOtherThread(0), platform::S_OK);
}

TEST_F(MachineLockTest, AWaiterGetsTheLockWhenItsHolderLetsGo) {
  auto holder = std::make_unique<CMachineLock>();
  ASSERT_EQ(holder->Acquire(kName, 0), platform::S_OK);
  HRESULT status = platform::E_UNEXPECTED;
  std::thread waiter([&] {
    CMachineLock lock;
    status = lock.Acquire(kName, 30000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holder.reset();
  waiter.join();
  EXPECT_EQ(status, platform::S_OK);
}

// A holder that ended without letting go (a crashed registration) leaves
// the lock to the next one.
TEST_F(MachineLockTest, AnAbandonedLockIsTakenOver) {
  HANDLE abandoned = nullptr;
  std::thread([&] { abandoned = platform::CreateMutexW(nullptr, platform::TRUE, kName); }).join();
  ASSERT_NE(abandoned, nullptr);
  {
    CMachineLock lock;
    EXPECT_EQ(lock.Acquire(kName, 0), platform::S_OK);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(AcquireFromOtherThread(0), kTimedOut);
  }
  EXPECT_EQ(AcquireFromOtherThread(0), platform::S_OK);
  platform::CloseHandle(abandoned);
}

TEST_F(MachineLockTest, FailuresOfThePlatformLeaveNothingHeld) {
  const HRESULT denied = platform::E_ACCESSDENIED;
  for (const char* call : {"CreateMutexW", "WaitForSingleObject"}) {
    testing::FailCall(call, 1, platform::ERROR_ACCESS_DENIED);
    CMachineLock lock;
    EXPECT_EQ(lock.Acquire(kName, 0), denied) << call;
    EXPECT_FALSE(lock.Held()) << call;
    EXPECT_EQ(testing::Held().mutexes, 0) << call;
  }
  // A call that fails without saying why is a failure all the same.
  testing::FailCall("WaitForSingleObject", 1, 0);
  CMachineLock lock;
  EXPECT_EQ(lock.Acquire(kName, 0), platform::E_FAIL);
  // A refused release leaves the mutex to its handle, which is closed.
  ASSERT_EQ(lock.Acquire(kName, 0), platform::S_OK);
  testing::FailCall("ReleaseMutex", 1, platform::ERROR_ACCESS_DENIED);
  lock.Release();
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(testing::Held().mutexes, 0);
  EXPECT_EQ(AcquireFromOtherThread(0), platform::S_OK);
}

}  // namespace
}  // namespace messages
