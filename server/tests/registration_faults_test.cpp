// Every platform call of registration and removal failed in turn on the
// emulated platform, through the shared driver of the fault loops
// (platform/testing/registration_fault_loop.h), with every code of each
// call's row of the fault table; the steps of a clean run in their order.
#include "server/tests/registration_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/registration_fault_loop.h"

namespace messages::registration_tests {
namespace {

// ---- Every platform call failed in turn -----------------------------------
//
// A clean run's call log lists the calls; each run fails one of them (the
// k-th call of its name) with every code of its row of the fault table
// (platform/testing/fault_loop.h), and what the caller can observe is judged
// there: the status, the registry with the type library's registration,
// what the code holds, the thread locale. The calls of the registration
// lock fail the whole call with nothing done.

namespace loop = platform::testing;

std::string Label(const loop::Fault& fault, const std::string& step) {
  return fault.Label() + " (" + step + ")";
}

using testing::FindCall;

// The position just after it.
std::size_t After(const std::vector<std::string>& log, const std::string& call,
                  int occurrence = 1) {
  return std::min(FindCall(log, call, occurrence) + 1, log.size());
}

// One step of a sequence: the calls of a clean run's log from `begin` up to
// the next step's begin.
struct Step {
  std::string name;
  std::size_t begin;
  std::size_t end = 0;
};

// The steps in the order they begin; each ends where the next begins, the
// last at the end of the log. A step that would end before it begins (a
// sequence out of order) fails the test.
std::vector<Step> Steps(std::vector<Step> steps, std::size_t logSize) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].end = i + 1 < steps.size() ? steps[i + 1].begin : logSize;
    EXPECT_LE(steps[i].begin, steps[i].end) << steps[i].name << " runs out of order";
  }
  return steps;
}

const Step& StepAt(const std::vector<Step>& steps, std::size_t index) {
  for (const Step& step : steps) {
    if (index >= step.begin && index < step.end) return step;
  }
  ADD_FAILURE() << "no step made call " << index;
  return steps.back();
}

std::vector<std::string> CallsOf(const std::vector<std::string>& log,
                                 const std::vector<Step>& steps, const std::string& name) {
  for (const Step& step : steps) {
    if (step.name == name) {
      return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(step.begin),
                                      log.begin() + static_cast<std::ptrdiff_t>(step.end));
    }
  }
  ADD_FAILURE() << "no step " << name;
  return {};
}

// The calls of the steps whose calls are known, in the order the sequence
// runs them: the one place where the order of calls is the behaviour (the
// lock is taken first and let go last; the locale is switched around the
// work; the script variables are added before the script runs; the type
// library follows the script in registration and precedes it in removal).
struct StepCalls {
  const char* step;
  std::vector<std::string> calls;
};
const StepCalls kRegistrationOrder[] = {
    {"lock", {"CreateMutexW", "WaitForSingleObject"}},
    {"locale", {"GetThreadLocale", "SetThreadLocale"}},
    {"file name", {"GetModuleFileNameW"}},
    {"type library", {"GetModuleFileNameW", "LoadTypeLib", "SysAllocString", "RegisterTypeLib"}},
    {"locale restored", {"SetThreadLocale"}},
    {"unlock", {"ReleaseMutex"}},
};
const StepCalls kRemovalOrder[] = {
    {"lock", {"CreateMutexW", "WaitForSingleObject"}},
    {"locale", {"GetThreadLocale", "SetThreadLocale"}},
    {"type library",
     {"GetModuleFileNameW", "LoadTypeLib", "SysAllocString", "ITypeLib::GetLibAttr",
      "UnRegisterTypeLib"}},
    {"file name", {"GetModuleFileNameW"}},
    {"locale restored", {"SetThreadLocale"}},
    {"unlock", {"ReleaseMutex"}},
};

// Checks the steps of a clean run against the order table; the steps that
// add variables hold calls (what they are is the registrar's business).
template <std::size_t N>
void ExpectOrder(const std::vector<std::string>& log, const std::vector<Step>& steps,
                 const StepCalls (&order)[N]) {
  for (const StepCalls& known : order) {
    EXPECT_EQ(CallsOf(log, steps, known.step), known.calls) << known.step;
  }
  EXPECT_FALSE(CallsOf(log, steps, "APPID").empty());
  EXPECT_FALSE(CallsOf(log, steps, "Module and Module_Raw").empty());
}

class FaultLoopTest : public RegistrationTest {
 protected:
  // The keys of the type library's registration, and the TypeLib key above them.
  static constexpr char16_t kTypeLibraryKeys[] = u"HKEY_CLASSES_ROOT\\TypeLib";

  // The registry without the type library's registration.
  static loop::RegistryEntries ScriptKeys(loop::RegistryEntries entries) {
    const std::u16string typeLib = kTypeLibraryKeys;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const auto& entry) {
                                   return entry.path.compare(0, typeLib.size(), typeLib) == 0;
                                 }),
                  entries.end());
    return entries;
  }

  // A fresh emulation, for removal with the module registered.
  static loop::LoopSubject Subject() {
    return {
        [](loop::Direction direction) {
          Prepare(kModulePath);
          if (direction == loop::Direction::kRemoval) {
            EXPECT_EQ(DllRegisterServer(), platform::S_OK);
          }
        },
        [](loop::Direction direction) {
          return direction == loop::Direction::kRegistration ? DllRegisterServer()
                                                             : DllUnregisterServer();
        },
        [] { return loop::EntriesOf(testing::SnapshotRegistry()); },
        kCallerLocale,
    };
  }

  // What a run must leave beyond the loop's judgement: without the lock
  // nothing is done; a step before the script that fails stops the call
  // before the script runs (in removal, the type library's registration
  // may be gone already).
  enum class Rule { kOutcome, kNothingDone, kNothingDoneOnFailure };

  void Check(loop::Direction direction, const loop::Fault& fault, Rule rule, bool restoresLocale,
             const std::string& label) {
    const loop::LoopRun run = m_loop.Check(direction, fault, restoresLocale, label);
    if (rule == Rule::kNothingDone) m_loop.ExpectNothingDone(run, fault, label);
    if (rule == Rule::kNothingDoneOnFailure && platform::FAILED(run.status)) {
      EXPECT_EQ(ScriptKeys(run.registry), ScriptKeys(m_loop.States().start)) << label;
    }
  }

  void Loop(loop::Direction direction, const std::vector<std::string>& log,
            const std::vector<Step>& steps) {
    const std::size_t restoringLocale = loop::LastCall(log, "SetThreadLocale");
    const std::size_t script = StepAt(steps, FindCall(log, "LoadLibraryExW")).begin;
    for (const loop::Fault& fault : loop::FaultsOf(log, loop::Codes::kEvery)) {
      const std::string& step = StepAt(steps, fault.index).name;
      const Rule rule = step == "lock"         ? Rule::kNothingDone
                        : fault.index < script ? Rule::kNothingDoneOnFailure
                                               : Rule::kOutcome;
      Check(direction, fault, rule, fault.index == restoringLocale, Label(fault, step));
    }
    // The registrar's lock, which the call log does not list: the platform
    // fails it only for want of memory.
    loop::Fault lock;
    lock.call = "InitializeCriticalSectionAndSpinCount";
    lock.code = platform::ERROR_OUTOFMEMORY;
    Check(direction, lock, Rule::kOutcome, false, "the registrar's lock");
    m_loop.PrintOutcomes(direction, log.size());
    // A handle whose close the platform refused stays open for good.
    m_held.Keep(&testing::HeldResources::keys, m_loop.ClosesRefused());
  }

  loop::RegistrationFaultLoop m_loop{Subject()};
};

TEST_F(FaultLoopTest, RegistrationWithEachCallFailing) {
  const std::vector<std::string> log = m_loop.CleanRun(loop::Direction::kRegistration);
  // The lock; the locale; "APPID" twice; the file name; "Module" and
  // "Module_Raw"; the script; the type library; the locale again; the lock.
  const std::size_t fileName = FindCall(log, "GetModuleFileNameW");
  const std::vector<Step> steps = Steps({{"lock", 0},
                                         {"locale", After(log, "WaitForSingleObject")},
                                         {"APPID", After(log, "SetThreadLocale")},
                                         {"file name", fileName},
                                         {"Module and Module_Raw", fileName + 1},
                                         {"script", FindCall(log, "LoadLibraryExW")},
                                         {"type library", FindCall(log, "GetModuleFileNameW", 2)},
                                         {"locale restored", FindCall(log, "SetThreadLocale", 2)},
                                         {"unlock", FindCall(log, "ReleaseMutex")}},
                                        log.size());
  ExpectOrder(log, steps, kRegistrationOrder);
  ASSERT_FALSE(HasFailure());
  Loop(loop::Direction::kRegistration, log, steps);
}

TEST_F(FaultLoopTest, RemovalWithEachCallFailing) {
  const std::vector<std::string> log = m_loop.CleanRun(loop::Direction::kRemoval);
  // The lock; the locale; the type library; "APPID" twice; the file name;
  // "Module" and "Module_Raw"; the script; the locale again; the lock.
  const std::size_t fileName = FindCall(log, "GetModuleFileNameW", 2);
  const std::vector<Step> steps = Steps({{"lock", 0},
                                         {"locale", After(log, "WaitForSingleObject")},
                                         {"type library", After(log, "SetThreadLocale")},
                                         {"APPID", After(log, "UnRegisterTypeLib")},
                                         {"file name", fileName},
                                         {"Module and Module_Raw", fileName + 1},
                                         {"script", FindCall(log, "LoadLibraryExW")},
                                         {"locale restored", FindCall(log, "SetThreadLocale", 2)},
                                         {"unlock", FindCall(log, "ReleaseMutex")}},
                                        log.size());
  ExpectOrder(log, steps, kRemovalOrder);
  ASSERT_FALSE(HasFailure());
  Loop(loop::Direction::kRemoval, log, steps);
}

}  // namespace
}  // namespace messages::registration_tests
