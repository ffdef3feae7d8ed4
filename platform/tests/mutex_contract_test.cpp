// Mutex objects on both backends: names shared by every opener, ownership
// by thread with recursion, release by the owner only, bounded waits,
// abandonment when the owner thread ends, and handles.
#include <chrono>
#include <thread>

#include "platform/tests/contract_env.h"
#include "platform/tests/contract_util.h"

namespace contract {
namespace {

constexpr char16_t kName[] = u"MessagesPlatformContract.Mutex";
constexpr char16_t kGlobalName[] = u"Global\\MessagesPlatformContract.Mutex";

// Runs `work` on a thread of its own and waits for it to end.
template <typename Work>
void OnOtherThread(Work work) {
  BackgroundThread(work).Join();
}

// The answer of a wait with `milliseconds` from another thread, which
// releases what it gains.
DWORD WaitFromOtherThread(HANDLE mutex, DWORD milliseconds) {
  DWORD result = kMarker;
  OnOtherThread([&] {
    result = WaitForSingleObject(mutex, milliseconds);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  });
  return result;
}

HANDLE Create(const char16_t* name, BOOL initialOwner, DWORD* lastError) {
  SetLastError(kMarker);
  HANDLE mutex = CreateMutexW(nullptr, initialOwner, name);
  *lastError = GetLastError();
  return mutex;
}

TEST(MutexContract, ANameStandsForOneObjectWhileAHandleIsOpen) {
  for (const char16_t* name : {kName, kGlobalName}) {
    SCOPED_TRACE(common::Utf16ToUtf8(name));
    DWORD error = 0;
    HANDLE first = Create(name, FALSE, &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, 0u);
    HANDLE second = Create(name, FALSE, &error);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(second, first);
    // Names are case-sensitive.
    std::u16string upper(name);
    for (std::size_t i = upper.rfind(u'\\') + 1; i < upper.size(); ++i) {
      if (upper[i] >= u'a' && upper[i] <= u'z') upper[i] = static_cast<char16_t>(upper[i] - 0x20);
    }
    HANDLE other = Create(upper.c_str(), FALSE, &error);
    EXPECT_EQ(error, 0u);

    // Owned through one handle, the object is owned through the other.
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromOtherThread(second, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitFromOtherThread(other, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(second));  // the same object, the same owner

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(other));
    // With its last handle closed, the name makes a new object.
    HANDLE again = Create(name, FALSE, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(CloseHandle(again));
  }
}

TEST(MutexContract, UnnamedMutexesAreDistinct) {
  DWORD error = 0;
  HANDLE a = Create(nullptr, TRUE, &error);
  EXPECT_EQ(error, 0u);
  HANDLE b = Create(nullptr, FALSE, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(WaitFromOtherThread(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitFromOtherThread(b, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

TEST(MutexContract, TheOwnerWaitsAgainAndReleasesAsOftenAsItWaited) {
  DWORD error = 0;
  HANDLE mutex = Create(kName, FALSE, &error);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

  // Another thread can neither take nor release it.
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitFromOtherThread(mutex, 30), WAIT_TIMEOUT);
  OnOtherThread([&] {
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(MutexContract, TheInitialOwnerFlagCountsOnlyForANewObject) {
  DWORD error = 0;
  HANDLE created = nullptr;
  HANDLE opened = nullptr;
  OnOtherThread([&] { created = Create(kName, TRUE, &error); });
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(error, 0u);
  // The creating thread ended while it owned the object.
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(created));

  opened = Create(kName, TRUE, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitFromOtherThread(opened, 0), WAIT_OBJECT_0);  // nobody owns it
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_TRUE(CloseHandle(created));
}

TEST(MutexContract, AnOwnerThreadThatEndsAbandonsItToTheNextWaiter) {
  DWORD error = 0;
  HANDLE mutex = Create(kName, FALSE, &error);
  ASSERT_NE(mutex, nullptr);
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  // The waiter owns it now, once; the abandonment is told only once.
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(MutexContract, AWaiterGetsTheMutexWhenTheOwnerReleasesIt) {
  DWORD error = 0;
  HANDLE mutex = Create(kName, TRUE, &error);
  ASSERT_NE(mutex, nullptr);
  DWORD result = kMarker;
  BackgroundThread waiter([&] {
    result = WaitForSingleObject(mutex, 30000);
    ReleaseMutex(mutex);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ReleaseMutex(mutex));
  waiter.Join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(MutexContract, ClosedAndUnknownHandlesAreRefused) {
  DWORD error = 0;
  HANDLE mutex = Create(kName, FALSE, &error);
  ASSERT_TRUE(CloseHandle(mutex));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace contract
