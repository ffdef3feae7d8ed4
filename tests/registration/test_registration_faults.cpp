// Every platform call of registration and removal failed in turn on the real
// platform (the 64-bit build under wine64, the product under the 32-bit
// runtime), through the fault layer. The program carries the module's
// resources and its entry points, linked in: DllRegisterServer and
// DllUnregisterServer register this program as the module.
//
// A clean run's call log lists the calls; each run fails one of them (the
// k-th call of its name) and checks the status, the registry, the caller's
// thread locale and what the code still holds. The oracle judges outcomes:
//   - success means the registry is in the clean run's end state;
//   - a failure is reported as the failed call's own failure (or, for the
//     type library, the failed fallback's; for the script's size, the
//     failed conversion's), never as another code;
//   - whatever the outcome, the registry holds nothing that registration
//     would not write;
//   - the registration lock's calls fail the whole call with nothing done;
//   - nothing is leaked (a handle whose close was refused stays open).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/faults.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/utf8.h"
#include "registrar/script_direction.h"
#include "resources/registered_names.h"
#include "server/entry_points.h"

namespace {

using namespace platform;
namespace dump = platform::registry_dump;
namespace faults = platform::testing;

// The caller's thread locale, which no call may change.
constexpr LCID kCallerLocale = 0x0407;

// Calls that report failure by HRESULT get E_ACCESSDENIED, the others
// ERROR_ACCESS_DENIED; allocators just return null. A failure passed on
// unchanged reads E_ACCESSDENIED, or E_OUTOFMEMORY for an allocation.
const std::vector<std::string> kHresultCalls = {"LoadTypeLib",       "RegisterTypeLib",
                                                "UnRegisterTypeLib", "CoCreateInstance",
                                                "VarUI4FromStr",     "ITypeLib::GetLibAttr"};
const std::vector<std::string> kAllocators = {"malloc", "calloc", "CoTaskMemAlloc",
                                              "CoTaskMemRealloc", "SysAllocString"};
bool IsIn(const std::vector<std::string>& list, const std::string& call) {
  for (const std::string& entry : list) {
    if (entry == call) return true;
  }
  return false;
}
std::int32_t FaultCode(const std::string& call) {
  return IsIn(kHresultCalls, call) ? E_ACCESSDENIED : static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
}
HRESULT FaultStatus(const std::string& call) {
  return IsIn(kAllocators, call) ? E_OUTOFMEMORY : E_ACCESSDENIED;
}

// The script's size is not checked: when SizeofResource fails, the script
// reads as zero bytes, and converting zero bytes fails with
// ERROR_INVALID_PARAMETER.
constexpr HRESULT kStatusOfAnUnreadableScriptSize = E_INVALIDARG;

// The registration lock's calls, which open both sequences.
const std::vector<std::string> kLockCalls = {"CreateMutexW", "WaitForSingleObject"};

// ---- The registry that registration writes --------------------------------

struct Place {
  HKEY root;
  const char16_t* path;
};
const Place kPlaces[] = {{HKEY_CLASSES_ROOT, messages::registered::kAppIdKey},
                         {HKEY_CLASSES_ROOT, messages::registered::kModuleAppIdKey},
                         {HKEY_CLASSES_ROOT, messages::registered::kTypeLibKey},
                         {HKEY_LOCAL_MACHINE, messages::registered::kLogKey}};

using State = std::vector<dump::Dump>;  // one per place

State Snapshot() {
  State state;
  for (const Place& place : kPlaces) state.push_back(dump::DumpRegistry(place.root, place.path));
  return state;
}

std::string Describe(const State& state) {
  std::string out;
  for (std::size_t i = 0; i < state.size(); ++i) {
    out += platform::Utf16ToUtf8(kPlaces[i].path) + ":\n" + state[i].Describe();
  }
  return out;
}

// Every key of `actual` is a key of `envelope`, with values that are values
// of that key there.
bool Within(const State& actual, const State& envelope) {
  for (std::size_t i = 0; i < actual.size(); ++i) {
    for (const dump::DumpKey& key : actual[i].keys) {
      const dump::DumpKey* allowed = envelope[i].Find(key.path);
      if (allowed == nullptr) return false;
      for (const dump::DumpValue& value : key.values) {
        bool found = false;
        for (const dump::DumpValue& candidate : allowed->values) found = found || candidate == value;
        if (!found) return false;
      }
    }
  }
  return true;
}

// Nothing of the module's registration left.
void Clear() {
  faults::ClearFaults();
  for (const Place& place : kPlaces) dump::DeleteTree(place.root, place.path);
}

// ---- The loop -------------------------------------------------------------

using messages::ScriptDirection;

struct Outcome {
  HRESULT status;
  State registry;
  std::string leaks;
  LCID locale;
};

class RegistrationFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  // The state each run starts from.
  static void Start(ScriptDirection direction) {
    Clear();
    if (direction == ScriptDirection::kRemove) {
      ASSERT_EQ(DllRegisterServer(), S_OK);
    }
    SetThreadLocale(kCallerLocale);
  }

  // One run from the start state, with the nth call of `call` failing (none
  // for an empty name). The log of the run's calls in *log when given.
  static Outcome RunOnce(ScriptDirection direction, const std::string& call, int nth,
                     std::vector<std::string>* log = nullptr) {
    Start(direction);
    faults::ResetCallLog();
    const faults::HeldResources before = faults::Held();
    if (!call.empty()) faults::FailCall(call, nth, FaultCode(call));
    const HRESULT status =
        direction == ScriptDirection::kRegister ? DllRegisterServer() : DllUnregisterServer();
    faults::ClearFaults();
    if (log != nullptr) *log = faults::CallLog();
    faults::HeldResources after = faults::Held();
    if (call == "RegCloseKey") after.keys -= 1;  // the handle the platform refused to close
    const LCID locale = GetThreadLocale();
    return {status, Snapshot(), after.Difference(before), locale};
  }

  void Loop(ScriptDirection direction) {
    std::vector<std::string> log;
    const Outcome clean = RunOnce(direction, "", 0, &log);
    ASSERT_EQ(clean.status, S_OK);
    ASSERT_EQ(clean.leaks, "");
    ASSERT_GE(log.size(), kLockCalls.size() + 1);
    // The lock is taken first.
    for (std::size_t k = 0; k < kLockCalls.size(); ++k) {
      ASSERT_EQ(faults::FindCall(log, kLockCalls[k]), k) << kLockCalls[k];
    }
    Start(direction);
    const State start = Snapshot();
    Start(ScriptDirection::kRemove);
    const State registered = Snapshot();
    // The restoring call of the thread locale, the second, just before the
    // lock is let go at the end.
    const std::size_t restoringLocale = faults::FindCall(log, "SetThreadLocale", 2);
    ASSERT_EQ(faults::FindCall(log, "ReleaseMutex"), restoringLocale + 1);
    ASSERT_EQ(restoringLocale + 2, log.size());

    std::map<std::string, int> seen;
    std::map<std::string, int> outcomes;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const std::string& call = log[i];
      const int nth = ++seen[call];
      const std::string label = "call " + std::to_string(i) + ": " + call + " #" +
                                std::to_string(nth);
      const Outcome run = RunOnce(direction, call, nth);
      EXPECT_EQ(run.leaks, "") << label;
      if (i != restoringLocale) {
        EXPECT_EQ(run.locale, kCallerLocale) << label;
      }
      EXPECT_TRUE(Within(run.registry, registered)) << label << "\n" << Describe(run.registry);
      if (IsIn(kLockCalls, call) && nth == 1) {
        // Without the lock nothing is done.
        EXPECT_EQ(run.status, E_ACCESSDENIED) << label;
        EXPECT_EQ(run.registry, start) << label << "\n" << Describe(run.registry);
      } else if (SUCCEEDED(run.status)) {
        EXPECT_EQ(run.status, S_OK) << label;
        EXPECT_EQ(run.registry, clean.registry) << label << "\n" << Describe(run.registry);
      } else {
        const bool own =
            run.status == FaultStatus(call) ||
            (call == "LoadTypeLib" && run.status == TYPE_E_CANTLOADLIBRARY) ||
            (call == "SizeofResource" && run.status == kStatusOfAnUnreadableScriptSize);
        EXPECT_TRUE(own) << label << ": status 0x" << std::hex
                         << static_cast<std::uint32_t>(run.status);
      }
      ++outcomes[SUCCEEDED(run.status) ? "absorbed" : "reported"];
    }
    for (const auto& [outcome, count] : outcomes) {
      std::printf("%s, failed calls %s: %d of %zu\n",
                  direction == ScriptDirection::kRegister ? "registration" : "removal",
                  outcome.c_str(), count, log.size());
    }
  }
};

TEST_F(RegistrationFaultsTest, RegistrationWithEachCallFailing) {
  Loop(ScriptDirection::kRegister);
}

TEST_F(RegistrationFaultsTest, RemovalWithEachCallFailing) {
  Loop(ScriptDirection::kRemove);
}

}  // namespace
