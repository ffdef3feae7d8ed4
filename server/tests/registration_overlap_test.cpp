// Registration and removal called on several threads at once, and while
// another program holds the registration lock, on the emulated platform.
#include "server/tests/registration_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace messages::registration_tests {
namespace {

// ---- Overlapping calls -------------------------------------------------------

// The name of the registration lock, as other programs see it.
const std::u16string kRegistrationLock =
    u"Global\\" + std::u16string(messages::registered::kAppId) + u".Registration";

// Runs `entry` on `callers` threads at once; returns their statuses.
std::vector<HRESULT> AtOnce(int callers, HRESULT (*entry)()) {
  std::vector<HRESULT> statuses(static_cast<std::size_t>(callers), platform::E_UNEXPECTED);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < callers) std::this_thread::yield();
      statuses[static_cast<std::size_t>(i)] = entry();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

// Calls on several threads at once run one after the other: each is told
// S_OK and the registry ends as one call leaves it.
TEST_F(RegistrationTest, OverlappingCallsEndInTheStateOfOne) {
  constexpr int kCallers = 8;
  const std::vector<HRESULT> allOk(kCallers, platform::S_OK);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(AtOnce(kCallers, DllRegisterServer), allOk) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().registered)
        << round << "\n"
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibRegistered()) << round;
    EXPECT_EQ(AtOnce(kCallers, DllUnregisterServer), allOk) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().removed)
        << round << "\n"
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibs().empty()) << round;
  }
}

// While another holds the registration lock, both entry points wait for it
// and touch nothing; a holder that ended without letting go leaves the lock
// to them.
TEST_F(RegistrationTest, EntryPointsWaitForTheRegistrationLock) {
  for (HRESULT (*entry)() : {DllRegisterServer, DllUnregisterServer}) {
    const bool registering = entry == DllRegisterServer;
    if (!registering) ASSERT_EQ(DllRegisterServer(), platform::S_OK);
    const RegistrySnapshot before = testing::SnapshotRegistry();
    platform::HANDLE held =
        platform::CreateMutexW(nullptr, platform::TRUE, kRegistrationLock.c_str());
    ASSERT_NE(held, nullptr);
    HRESULT status = platform::E_UNEXPECTED;
    std::thread caller([&] { status = entry(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::SnapshotRegistry(), before) << registering;
    EXPECT_TRUE(platform::ReleaseMutex(held));
    caller.join();
    EXPECT_EQ(status, platform::S_OK);
    EXPECT_EQ(testing::SnapshotRegistry(), registering ? states().registered : states().removed);

    std::thread([&] {
      ASSERT_EQ(platform::WaitForSingleObject(held, 0), platform::WAIT_OBJECT_0);
    }).join();
    EXPECT_EQ(entry(), platform::S_OK) << registering;
    EXPECT_TRUE(platform::CloseHandle(held));
  }
}

// A file name that fills the 260-unit buffer stops both entry points before

}  // namespace
}  // namespace messages::registration_tests
