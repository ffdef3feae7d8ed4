// Fault injection, call counting and the call log of the emulated platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace platform {
namespace {

class HostFaults : public testing::LeakCheckedTest {};

// Stored in an output before a call that is made to fail, so the test can see that the failure
// wrote nothing there.
constexpr DWORD kMarker = 0xdeadbeef;

TEST_F(HostFaults, TheNthCallFailsWithTheCodeAndLeavesOutputs) {
  // Arms a single fault: the first RegOpenKeyExW from here succeeds and the second returns
  // ERROR_ACCESS_DENIED.
  testing::FailCall("RegOpenKeyExW", 2, ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // key holds the marker, so the check after the failed open shows the output was not touched.
  key = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(kMarker));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(kMarker)));
  // Without a count the fault fires once, so the third open succeeds again.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(HostFaults, TimesCountsFailuresAndMinusOneNeverStops) {
  // The fourth argument counts failures. Starting at the first call, 2 means the first two
  // allocations return null and the third succeeds. The code is 0 because an allocator reports
  // failure only through null.
  testing::FailCall("CoTaskMemAlloc", 1, 0, 2);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);

  // Starting at the third call with -1: calls 1 and 2 succeed, and every call from the third on
  // fails until ClearFaults.
  testing::FailCall("malloc", 3, 0, -1);
  void* a = platform::malloc(1);
  void* b = platform::malloc(1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(platform::malloc(1), nullptr);
  testing::ClearFaults();
  void* c = platform::malloc(1);
  EXPECT_NE(c, nullptr);
  for (void* p : {a, b, c}) platform::free(p);
  // The failed mallocs held no block, so freeing a, b and c brings the count back to zero.
  EXPECT_EQ(testing::Held().heapBlocks, 0);
}

TEST_F(HostFaults, EachKindOfCallFailsInItsOwnWay) {
  // An HRESULT call returns the code and leaves its output, here still the marker.
  testing::FailCall("VarUI4FromStr", 1, DISP_E_OVERFLOW);
  ULONG number = kMarker;
  EXPECT_EQ(VarUI4FromStr(u"1", 0, 0, &number), DISP_E_OVERFLOW);
  EXPECT_EQ(number, kMarker);

  // A call that returns a count reports the fault by returning 0 and setting the last error to the
  // code.
  testing::FailCall("MultiByteToWideChar", 1, ERROR_NOT_ENOUGH_MEMORY);
  WCHAR out[4];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, "ab", 2, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  testing::FailCall("InitializeCriticalSectionAndSpinCount", 1, ERROR_OUTOFMEMORY);
  CRITICAL_SECTION section;
  EXPECT_EQ(InitializeCriticalSectionAndSpinCount(&section, 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  // A failed initialisation holds no lock, so no DeleteCriticalSection is owed.
  EXPECT_EQ(testing::Held().locks, 0);

  testing::FailCall("SysAllocString", 1, 0);
  // With code 0, the string allocator just returns null and holds nothing.
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  EXPECT_EQ(testing::Held().bstrs, 0);

  testing::FailCall("ITypeLib::GetLibAttr", 1, E_OUTOFMEMORY);
  // The fault was armed before the library existed. It counts calls by name, so the first
  // GetLibAttr still fails, and attributes stays null.
  testing::AddTypeLibFile(u"C:\\lib.tlb", TLIBATTR{});
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(u"C:\\lib.tlb", &library), S_OK);
  TLIBATTR* attributes = nullptr;
  EXPECT_EQ(library->GetLibAttr(&attributes), E_OUTOFMEMORY);
  EXPECT_EQ(attributes, nullptr);
  library->Release();
}

TEST_F(HostFaults, MutexCallsFailThroughTheLastErrorAndChangeNothing) {
  testing::FailCall("CreateMutexW", 1, ERROR_ACCESS_DENIED);
  SetLastError(0);
  // Fails as a pointer-returning call: null, with the code in the last error and no mutex held.
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"Faulty"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(testing::Held().mutexes, 0);

  // The failed creation made no object: this one is new, and not owned.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Faulty");
  ASSERT_NE(mutex, nullptr);
  // A last error of 0 after a successful creation shows the name was free; an existing mutex would
  // set ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(testing::Held().mutexes, 1);

  testing::FailCall("WaitForSingleObject", 1, ERROR_INVALID_PARAMETER);
  // A failed wait returns WAIT_FAILED and takes no ownership, which the ReleaseMutex below
  // confirms with ERROR_NOT_OWNER.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));  // the failed wait gained nothing
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  // With a timeout of 0 this wait succeeds at once, because no one owns the mutex.
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  testing::FailCall("ReleaseMutex", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ReleaseMutex(mutex));  // still owned after the failed release

  testing::FailCall("CloseHandle", 1, ERROR_ACCESS_DENIED);
  // A failed close keeps the handle open and counted, so the second close is the one that frees
  // it.
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(testing::Held().mutexes, 1);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_EQ(testing::Held().mutexes, 0);
}

// The process ends at the k-th logged call from the arming, before that call
// is made, with the layer's exit code; calls that are only counted
// (lstrlenW) do not count, and ClearFaults() disarms it.
TEST_F(HostFaults, TheProcessEndsAtTheKthLoggedCall) {
  // Ending is armed at the second logged call. lstrlenW is only counted, so RegOpenKeyExW is the
  // first logged call and RegCloseKey the second. The run ends just before RegCloseKey, and stderr
  // stops at "first call made". Disarmed, both calls run and std::_Exit(0) ends the death-test
  // child.
  const auto run = [](bool disarm) {
    testing::EndProcessAtCall(2);
    if (disarm) testing::ClearFaults();
    HKEY key = nullptr;
    static_cast<void>(lstrlenW(u"counted only"));
    static_cast<void>(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key));
    std::fprintf(stderr, "first call made");
    static_cast<void>(RegCloseKey(key));
    std::fprintf(stderr, ", second call made");
    std::_Exit(0);
  };
  // The $ anchors the pattern at the end of stderr, so no text written after the first message may
  // appear.
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(testing::kEndedAtCallExitCode),
              "first call made$");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "first call made, second call made$");
}

TEST_F(HostFaults, AnUnknownCallNameIsRefused) {
  // Names the layer does not know are refused, and so is a call index of 0, since indexes start at
  // 1.
  EXPECT_THROW(testing::FailCall("RegOpenKeyW", 1, 5), std::invalid_argument);
  EXPECT_THROW(testing::CallCount("NoSuchCall"), std::invalid_argument);
  EXPECT_THROW(testing::FailCall("malloc", 0, 5), std::invalid_argument);
}

TEST_F(HostFaults, TheLogListsTheCallsWorthFailingInOrder) {
  // Only calls worth failing enter the log. lstrlenW and free are counted but not logged.
  testing::ResetCallLog();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Log", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  void* block = platform::malloc(4);
  platform::free(block);
  RegCloseKey(key);
  EXPECT_EQ(testing::CallLog(),
            (std::vector<std::string>{"RegCreateKeyExW", "malloc", "RegCloseKey"}));
  EXPECT_EQ(testing::CallCount("lstrlenW"), 1);
  EXPECT_EQ(testing::CallCount("free"), 1);
  // A reset clears both the log and the per-call counts.
  testing::ResetCallLog();
  EXPECT_TRUE(testing::CallLog().empty());
  EXPECT_EQ(testing::CallCount("malloc"), 0);
}

// The pattern the engine tests use: record the calls of an operation, then
// fail each in turn and check that nothing leaks and the state is sound.
TEST_F(HostFaults, FailingEachCallOfARecursiveDeleteLeaksNothing) {
  // Creating Tree\A\B also creates A, so the tree has three keys below Software\Tree to delete
  // recursively.
  auto build = [] {
    for (const char16_t* path : {u"Software\\Tree\\A\\B", u"Software\\Tree\\C"}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
  };
  build();
  testing::ResetCallLog();
  ASSERT_EQ(registry_dump::DeleteTree(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_SUCCESS);
  const std::vector<std::string> calls = testing::CallLog();
  // The clean run's log is the list of calls to fail one at a time; more than ten shows the
  // recursion was recorded.
  ASSERT_GT(calls.size(), 10u);

  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == "RegCloseKey") continue;  // its failure is not a delete failure
    // Each round starts from a fresh registry and a reset log. That way, call indexes count from
    // the same point as in the recorded run.
    testing::ResetRegistry();
    build();
    testing::ResetCallLog();
    int nth = 0;
    // nth is the occurrence of calls[i] among calls[0..i], so the fault hits that same call. For
    // example, with "RegOpenKeyExW", "RegQueryInfoKeyW", "RegOpenKeyExW" and i = 2, nth is 2.
    for (std::size_t j = 0; j <= i; ++j) nth += calls[j] == calls[i];
    testing::FailCall(calls[i], nth, ERROR_ACCESS_DENIED);
    const LONG rc = registry_dump::DeleteTree(HKEY_CURRENT_USER, u"Software\\Tree");
    // Disarmed before the checks, so KeyExists's own calls cannot hit the fault.
    testing::ClearFaults();
    // A failure is reported and leaves the tree's top; a call whose failure
    // the helper works around (the size query) lets the delete finish.
    EXPECT_EQ(registry_dump::KeyExists(HKEY_CURRENT_USER, u"Software\\Tree"), rc != ERROR_SUCCESS)
        << "call " << i << " " << calls[i];
    EXPECT_EQ(rc == ERROR_SUCCESS, calls[i] == "RegQueryInfoKeyW")
        << "call " << i << " " << calls[i];
    // Every handle DeleteTree opened is closed, even on the failure paths.
    EXPECT_EQ(testing::Held().keys, 0) << "call " << i << " " << calls[i];
  }
}

}  // namespace
}  // namespace platform
