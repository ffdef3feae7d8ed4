// Every platform call of registration and removal failed in turn on the real
// platform (the 64-bit build under wine64, the product under the 32-bit
// runtime), through the fault layer. The program carries the module's
// resources and its entry points, linked in: DllRegisterServer and
// DllUnregisterServer register this program as the module.
//
// A clean run's call log lists the calls; each run fails one of them (the
// k-th call of its name) with the first code of its row of the fault table,
// and what the caller can observe is judged (platform/testing/fault_loop.h):
// the status, the registry, what the code still holds; the caller's thread
// locale here. The registration lock's calls fail the whole call with
// nothing done.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/testing/fault_loop.h"
#include "registrar/script_direction.h"
#include "server/entry_points.h"
#include "tests/registration/module_registry.h"

namespace {

using namespace platform;
namespace faults = platform::testing;

// The caller's thread locale, which no call may change.
constexpr LCID kCallerLocale = 0x0407;

// The registration lock's calls, which open both sequences.
const std::vector<std::string> kLockCalls = {"CreateMutexW", "WaitForSingleObject"};

// ---- The registry that registration writes --------------------------------

using module_registry::Describe;
using module_registry::kPlaces;
using module_registry::Snapshot;
using module_registry::State;

// The registry at the places as lines, for the loop's judgement; a place
// that does not exist has none.
faults::RegistryLines Lines(const State& state) {
  std::string description;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state[i].error != 0) continue;
    std::istringstream in(state[i].Describe());
    std::string line;
    while (std::getline(in, line)) {
      const bool value = line.rfind("  ", 0) == 0;
      description += (value ? "" : common::Utf16ToUtf8(kPlaces[i].path)) + line + "\n";
    }
  }
  return faults::LinesOf(description);
}

// Nothing of the module's registration left.
void Clear() {
  faults::ClearFaults();
  module_registry::Clear();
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
  static HRESULT Enter(ScriptDirection direction) {
    return direction == ScriptDirection::kRegister ? DllRegisterServer() : DllUnregisterServer();
  }

  // One run from the start state with `fault` (none when null).
  static Outcome RunOnce(ScriptDirection direction, const faults::Fault* fault) {
    Start(direction);
    faults::ResetCallLog();
    const faults::HeldSince held;
    if (fault != nullptr) faults::FailCall(fault->call, fault->nth, fault->code);
    const HRESULT status = Enter(direction);
    faults::ClearFaults();
    const std::string leaks = fault != nullptr ? fault->JudgeHeld(held) : held.Leaks();
    const LCID locale = GetThreadLocale();
    return {status, Snapshot(), leaks, locale};
  }

  void Loop(ScriptDirection direction) {
    const Outcome clean = RunOnce(direction, nullptr);
    const std::vector<std::string> log = faults::CallLog();
    ASSERT_EQ(clean.status, S_OK);
    ASSERT_EQ(clean.leaks, "");
    ASSERT_GE(log.size(), kLockCalls.size() + 1);
    // The lock is taken first.
    for (std::size_t k = 0; k < kLockCalls.size(); ++k) {
      ASSERT_EQ(faults::FindCall(log, kLockCalls[k]), k) << kLockCalls[k];
    }
    faults::RegistryStates states;
    Start(direction);
    states.start = Lines(Snapshot());
    states.clean = Lines(clean.registry);
    if (direction == ScriptDirection::kRegister) {
      states.written = states.clean;  // from a registry without the module's keys
      Start(ScriptDirection::kRemove);
      ASSERT_EQ(DllUnregisterServer(), S_OK);
      states.undone = {Lines(Snapshot())};
    }
    const faults::Direction judged = direction == ScriptDirection::kRegister
                                         ? faults::Direction::kRegistration
                                         : faults::Direction::kRemoval;
    // The call that restores the caller's thread locale.
    const std::size_t restoringLocale = faults::LastCall(log, "SetThreadLocale");

    std::map<std::string, int> outcomes;
    for (const faults::Fault& fault : faults::FaultsOf(log, faults::Codes::kFirst)) {
      const std::string label = fault.Label();
      const Outcome run = RunOnce(direction, &fault);
      EXPECT_EQ(fault.JudgeStatus(run.status), "") << label;
      EXPECT_EQ(states.Judge(judged, SUCCEEDED(run.status), Lines(run.registry)), "")
          << label << "\n"
          << Describe(run.registry);
      EXPECT_EQ(run.leaks, "") << label;
      if (fault.index != restoringLocale) {
        EXPECT_EQ(run.locale, kCallerLocale) << label;
      }
      if (fault.index < kLockCalls.size()) {
        // Without the lock nothing is done.
        EXPECT_EQ(run.status, fault.OwnStatus()) << label;
        EXPECT_EQ(Lines(run.registry), states.start) << label << "\n" << Describe(run.registry);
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

TEST_F(RegistrationFaultsTest, RemovalWithEachCallFailing) { Loop(ScriptDirection::kRemove); }

}  // namespace
