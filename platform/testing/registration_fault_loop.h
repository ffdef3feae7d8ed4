// The driver of the fault loops over the module's registration and its
// removal, on the emulation (server/tests) and on the real platform
// (tests/registration): a clean run gives the call log and the states that
// judge the runs (fault_loop.h); each run then starts afresh, fails one call
// and is judged on what the caller observes: the status, the registry, what
// the code holds, the caller's thread locale. What is particular to a test
// program comes in a LoopSubject (how a run starts, the call, the registry
// it judges); rules beyond the loop's judgement are the caller's, on the run
// it gets back.
// Test programs alone (gtest).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/fault_loop.h"
#include "platform/testing/faults.h"

namespace platform::testing {

struct LoopSubject {
  // Makes the state a run starts from: the module not registered, or, for a
  // removal, registered; the caller's thread locale set.
  std::function<void(Direction)> start;
  // The call under test: DllRegisterServer or DllUnregisterServer.
  std::function<HRESULT(Direction)> enter;
  // The registry as the loop judges it (the part the module touches).
  std::function<RegistryEntries()> registry;
  // The caller's thread locale, which every run leaves as it found it (but
  // the run whose fault is the call that restores it).
  LCID callerLocale = 0;
};

// What one run left: its status and the registry.
struct LoopRun {
  HRESULT status = S_OK;
  RegistryEntries registry;
};

class RegistrationFaultLoop {
 public:
  explicit RegistrationFaultLoop(LoopSubject subject) : m_subject(std::move(subject)) {}

  // A clean run from the start: its call log. It must succeed, change the
  // registry and hold nothing afterwards. Sets the states that judge the runs: the start, the
  // clean run's end and, for a registration (from a registry without the
  // module's keys), what it writes and what a clean removal then leaves.
  std::vector<std::string> CleanRun(Direction direction) {
    m_subject.start(direction);
    m_states.start = m_subject.registry();
    ResetCallLog();
    const HeldSince held;
    EXPECT_EQ(m_subject.enter(direction), S_OK);
    std::vector<std::string> log = CallLog();
    EXPECT_EQ(held.Leaks(), "");
    m_states.clean = m_subject.registry();
    // The registry the loop judges is the one the call changes.
    EXPECT_NE(m_states.clean, m_states.start);
    if (direction == Direction::kRegistration) {
      m_states.written = m_states.clean;
      m_subject.start(Direction::kRemoval);
      EXPECT_EQ(m_subject.enter(Direction::kRemoval), S_OK);
      m_states.undone = {m_subject.registry()};
    }
    return log;
  }

  // One run from the start with `fault`, judged: the status, the registry,
  // what the code holds, and the thread locale unless `restoresLocale` (the
  // fault is the call that puts it back).
  LoopRun Check(Direction direction, const Fault& fault, bool restoresLocale,
                const std::string& label) {
    m_subject.start(direction);
    ResetCallLog();
    const HeldSince held;
    FailCall(fault.call, fault.nth, fault.code);
    const LoopRun run{m_subject.enter(direction), {}};
    ClearFaults();
    const std::string leaks = fault.JudgeHeld(held);
    // A handle whose close the platform refused stays open for good.
    m_closesRefused += Held().keys - held.Start().keys;
    const LoopRun judged{run.status, m_subject.registry()};
    EXPECT_EQ(fault.JudgeStatus(judged.status), "") << label;
    EXPECT_EQ(m_states.Judge(direction, SUCCEEDED(judged.status), judged.registry), "") << label;
    EXPECT_EQ(leaks, "") << label;
    if (!restoresLocale) {
      EXPECT_EQ(GetThreadLocale(), m_subject.callerLocale) << label;
    }
    ++m_outcomes[SUCCEEDED(judged.status) ? "absorbed" : "reported"];
    return judged;
  }

  // A run that failed before it did anything (the registration lock): the
  // failure's own status, and the registry as it started.
  void ExpectNothingDone(const LoopRun& run, const Fault& fault, const std::string& label) const {
    EXPECT_EQ(run.status, fault.OwnStatus()) << label;
    EXPECT_EQ(run.registry, m_states.start) << label;
  }

  // How many faults the caller saw and how many were absorbed.
  void PrintOutcomes(Direction direction, std::size_t calls) const {
    for (const auto& [outcome, count] : m_outcomes) {
      std::printf("%s, failed calls %s: %d of %zu\n",
                  direction == Direction::kRegistration ? "registration" : "removal",
                  outcome.c_str(), count, calls);
    }
  }

  const RegistryStates& States() const { return m_states; }
  // Key handles that stay open because the platform refused to close them.
  int ClosesRefused() const { return m_closesRefused; }

 private:
  LoopSubject m_subject;
  RegistryStates m_states;
  std::map<std::string, int> m_outcomes;
  int m_closesRefused = 0;
};

}  // namespace platform::testing
