// Every platform call of registration and removal failed in turn on the real
// platform (the 64-bit build under wine64, the product under the 32-bit
// runtime), through the fault layer. The program carries the module's
// resources and its entry points, linked in: DllRegisterServer and
// DllUnregisterServer register this program as the module.
//
// A clean run's call log lists the calls; each run fails one of them (the
// k-th call of its name) with the first code of its row of the fault table,
// and what the caller can observe is judged (platform/testing/fault_loop.h,
// driven by registration_fault_loop.h):
// the status, the registry, what the code still holds; the caller's thread
// locale here. The registration lock's calls fail the whole call with
// nothing done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/registration_fault_loop.h"
#include "server/entry_points.h"
#include "tests/registration/module_registry.h"

namespace {

using namespace platform;
namespace faults = platform::testing;

// The caller's thread locale, which no call may change.
constexpr LCID kCallerLocale = 0x0407;

// The registration lock's calls, which open both sequences.
const std::vector<std::string> kLockCalls = {"CreateMutexW", "WaitForSingleObject"};

// The registry at the places as entries, for the loop's judgement, each
// path from the place's root; a place that does not exist has none.
faults::RegistryEntries Entries() {
  const module_registry::State state = module_registry::Snapshot();
  faults::RegistryEntries entries;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state[i].error != 0) continue;
    for (auto& entry : state[i].Entries(module_registry::kPlaces[i].path)) {
      entries.push_back(std::move(entry));
    }
  }
  return faults::EntriesOf(std::move(entries));
}

// Nothing of the module's registration left.
void Clear() {
  faults::ClearFaults();
  module_registry::Clear();
}

// ---- The loop -------------------------------------------------------------

class RegistrationFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  void Loop(faults::Direction direction) {
    faults::RegistrationFaultLoop loop({
        [](faults::Direction from) {
          Clear();
          if (from == faults::Direction::kRemoval) {
            ASSERT_EQ(DllRegisterServer(), S_OK);
          }
          SetThreadLocale(kCallerLocale);
        },
        [](faults::Direction run) {
          return run == faults::Direction::kRegistration ? DllRegisterServer()
                                                         : DllUnregisterServer();
        },
        Entries,
        kCallerLocale,
    });
    const std::vector<std::string> log = loop.CleanRun(direction);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(log.size(), kLockCalls.size() + 1);
    // The lock is taken first.
    for (std::size_t k = 0; k < kLockCalls.size(); ++k) {
      ASSERT_EQ(faults::FindCall(log, kLockCalls[k]), k) << kLockCalls[k];
    }
    // The call that restores the caller's thread locale.
    const std::size_t restoringLocale = faults::LastCall(log, "SetThreadLocale");
    for (const faults::Fault& fault : faults::FaultsOf(log, faults::Codes::kFirst)) {
      const std::string label = fault.Label();
      const faults::LoopRun run =
          loop.Check(direction, fault, fault.index == restoringLocale, label);
      // Without the lock nothing is done.
      if (fault.index < kLockCalls.size()) loop.ExpectNothingDone(run, fault, label);
    }
    loop.PrintOutcomes(direction, log.size());
  }
};

TEST_F(RegistrationFaultsTest, RegistrationWithEachCallFailing) {
  Loop(faults::Direction::kRegistration);
}

TEST_F(RegistrationFaultsTest, RemovalWithEachCallFailing) { Loop(faults::Direction::kRemoval); }

}  // namespace
