// A registration or a removal killed at a platform call, on the real platform
// (the 64-bit build under wine64, the product under the 32-bit runtime), and
// what a new registration or removal makes of what it left.
//
// The program carries the module's resources and its entry points, linked
// in, with the fault layer beneath them: DllRegisterServer and
// DllUnregisterServer register this program as the module. Started as
//   test_registration_killed --end-at-call K --register | --remove
// it makes that call with the process ending at its K-th logged platform
// call (platform/testing/faults.h: EndProcessAtCall), as a process killed
// there ends: locks, handles and half-written keys are left to the platform.
//
// For each kill point the test starts from a registry without the module's
// keys (a registration killed) or with its registration (a removal killed),
// lets a child process die there, and then, from that same killed state (put
// back from a snapshot between the two):
//   - DllRegisterServer, as `regsvr32 /s` calls it, gives exactly the state
//     of one clean registration;
//   - DllUnregisterServer, as `regsvr32 /u /s` calls it, gives exactly the
//     state of a clean removal.
// Both succeed: the abandoned registration lock is taken over, and a damaged
// or half-written type library registration is removed as far as it exists.
// The platform's own type library call (RegisterTypeLib, UnRegisterTypeLib)
// writes or deletes several keys: a process killed inside it is stood for by
// the states between the kills just before and just after it, its keys
// written one by one (each key, then its value) or deleted one by one from
// the bottom up, each judged the same way.
//
// Kill points: under wine64 every logged call of both sequences. Under the
// 32-bit runtime, where each process costs about two seconds, every call of
// the type library step of both sequences and every kSpread-th call of the
// others (the first and last of each sequence included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/testing/fault_loop.h"
#include "platform/testing/faults.h"
#include "platform/win32/testing/test_support.h"
#include "server/entry_points.h"
#include "tests/registration/module_registry.h"

namespace {

using namespace platform;
namespace faults = platform::testing;
namespace support = platform::test_support;
using module_registry::Describe;
using module_registry::Snapshot;
using module_registry::State;

enum class Sequence { kRegistration, kRemoval };

constexpr char kEndAtCallOption[] = "--end-at-call";
constexpr char kRegisterOption[] = "--register";
constexpr char kRemoveOption[] = "--remove";
// Under the 32-bit runtime: every kSpread-th call outside the type library step.
constexpr std::size_t kSpread = 16;

HRESULT Enter(Sequence sequence) {
  return sequence == Sequence::kRegistration ? DllRegisterServer() : DllUnregisterServer();
}

// The calls of a clean run of `sequence` from the registry as it is, as the
// log lists them.
std::vector<std::string> CleanLog(Sequence sequence) {
  faults::ResetCallLog();
  EXPECT_EQ(Enter(sequence), S_OK);
  return faults::CallLog();
}

// The positions (0-based) of the type library step in a clean run's log:
// from the module file name that the library's loading asks for to the call
// after the platform's registration or removal of the library (a kill there
// finds the platform's work done).
struct Step {
  std::size_t first;
  std::size_t last;
};
Step TypeLibraryStep(const std::vector<std::string>& log, Sequence sequence) {
  std::size_t first = faults::FindCall(log, "LoadTypeLib");
  while (first > 0 && log[first] != "GetModuleFileNameW") --first;
  const std::size_t platformCall = faults::LastCall(
      log, sequence == Sequence::kRegistration ? "RegisterTypeLib" : "UnRegisterTypeLib");
  return {first, platformCall + 1};
}

// The kill points of a sequence whose clean run made `log`, 1-based.
std::vector<int> KillPoints(const std::vector<std::string>& log, Sequence sequence) {
  const bool every = sizeof(void*) == 8;
  const Step step = TypeLibraryStep(log, sequence);
  std::vector<int> points;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const bool inStep = i >= step.first && i <= step.last;
    if (every || inStep || i % kSpread == 0 || i + 1 == log.size()) {
      points.push_back(static_cast<int>(i + 1));
    }
  }
  return points;
}

// The states between `before` and `after` (which differ only below
// TypeLib\{id}) that a process killed inside the platform's type library
// call leaves: registering, each key of `after` created in turn, then each
// of its values set; removing, each key of `before` that goes deleted in
// turn, from the bottom up. `after` itself is not among them.
std::vector<State> PartialStates(const State& before, const State& after, Sequence sequence) {
  using platform::RegistryKey;
  constexpr std::size_t kTypeLib = module_registry::kTypeLibPlace;
  std::vector<State> states;
  State state = before;
  std::vector<RegistryKey>& keys = state[kTypeLib].keys;
  const auto find = [](const std::vector<RegistryKey>& in, const std::u16string& path) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i].path == path) return i;
    }
    return in.size();
  };
  if (sequence == Sequence::kRegistration) {
    for (const RegistryKey& key : after[kTypeLib].keys) {
      if (find(keys, key.path) == keys.size()) {
        keys.push_back({key.path, {}});
        states.push_back(state);
      }
      for (const auto& value : key.values) {
        RegistryKey& written = keys[find(keys, key.path)];
        if (std::find(written.values.begin(), written.values.end(), value) !=
            written.values.end()) {
          continue;
        }
        written.values.push_back(value);
        states.push_back(state);
      }
    }
  } else {
    const std::vector<RegistryKey> all = before[kTypeLib].keys;
    for (auto key = all.rbegin(); key != all.rend(); ++key) {
      if (find(after[kTypeLib].keys, key->path) != after[kTypeLib].keys.size()) continue;
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(find(keys, key->path)));
      states.push_back(state);
    }
  }
  if (!states.empty()) states.pop_back();  // the last is `after`
  return states;
}

class KilledRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::ClearFaults();
    module_registry::Clear();
  }
  void TearDown() override {
    faults::ClearFaults();
    module_registry::Clear();
  }

  // A child process of this program dies at call `k` of `sequence`; true
  // when it ended there.
  static bool KillAt(Sequence sequence, int k, const std::string& label) {
    const std::string arguments =
        std::string(kEndAtCallOption) + " " + std::to_string(k) + " " +
        (sequence == Sequence::kRegistration ? kRegisterOption : kRemoveOption);
    const std::u16string command = u"\"" + support::ProgramFileName() + u"\" " +
                                   std::u16string(arguments.begin(), arguments.end());
    const support::ProcessResult result = support::RunProcess(command);
    EXPECT_TRUE(result.started && result.finished) << label << ": " << result.error;
    EXPECT_EQ(result.exitCode, faults::kEndedAtCallExitCode) << label;
    return result.exitCode == faults::kEndedAtCallExitCode;
  }

  // From `killed`, registration gives exactly one registration's state and
  // removal (from `killed` again) exactly a removal's.
  void ExpectRepairedAndRemoved(const State& killed, const std::string& label) {
    struct Next {
      const char* what;
      decltype(&DllRegisterServer) entry;
      const State* expected;
    };
    const Next nexts[] = {{"registered", &DllRegisterServer, &m_oneRegistration},
                          {"removed", &DllUnregisterServer, &m_removal}};
    for (const Next& next : nexts) {
      ASSERT_TRUE(module_registry::Restore(killed)) << label;
      EXPECT_EQ(next.entry(), S_OK) << label << ", then " << next.what;
      const State after = Snapshot();
      EXPECT_EQ(after, *next.expected) << label << ", then " << next.what << ":\n"
                                       << Describe(after) << "killed:\n"
                                       << Describe(killed);
    }
  }

  void Run(Sequence sequence) {
    // The states a clean registration and a clean removal leave.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    m_oneRegistration = Snapshot();
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    m_removal = Snapshot();

    if (sequence == Sequence::kRemoval) {
      ASSERT_EQ(DllRegisterServer(), S_OK);
    }
    const State start = Snapshot();
    const std::vector<std::string> log = CleanLog(sequence);
    const std::vector<int> points = KillPoints(log, sequence);
    const Step step = TypeLibraryStep(log, sequence);
    ASSERT_LT(step.last, log.size());
    std::printf("%s: %zu logged calls, type library step calls %zu to %zu, %zu kill points\n",
                sequence == Sequence::kRegistration ? "registration" : "removal", log.size(),
                step.first + 1, step.last + 1, points.size());

    // Killed just before and just after the platform's call of the step.
    State beforePlatformCall;
    State afterPlatformCall;
    for (const int k : points) {
      const std::size_t index = static_cast<std::size_t>(k - 1);
      const std::string label =
          std::string(sequence == Sequence::kRegistration ? "registration killed at call "
                                                          : "removal killed at call ") +
          std::to_string(k) + " (" + log[index] + ")";
      ASSERT_TRUE(module_registry::Restore(start)) << label;
      if (!KillAt(sequence, k, label)) continue;
      const State killed = Snapshot();
      if (index + 1 == step.last) beforePlatformCall = killed;
      if (index == step.last) afterPlatformCall = killed;
      ExpectRepairedAndRemoved(killed, label);
    }

    // Killed inside the platform's call: its keys written one by one, or
    // deleted one by one from the bottom up.
    ASSERT_FALSE(beforePlatformCall.empty());
    ASSERT_FALSE(afterPlatformCall.empty());
    const std::vector<State> inside =
        PartialStates(beforePlatformCall, afterPlatformCall, sequence);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      ExpectRepairedAndRemoved(inside[i], std::string("killed inside the platform's call of the "
                                                      "type library step, state ") +
                                              std::to_string(i + 1) + " of " +
                                              std::to_string(inside.size()));
    }
  }

  State m_oneRegistration;
  State m_removal;
};

TEST_F(KilledRegistrationTest, ARegistrationKilledAtEachCall) { Run(Sequence::kRegistration); }

TEST_F(KilledRegistrationTest, ARemovalKilledAtEachCall) { Run(Sequence::kRemoval); }

// The child: the sequence with the process ending at call k.
int RunChild(int k, const char* sequence) {
  faults::EndProcessAtCall(k);
  const HRESULT status = Enter(std::strcmp(sequence, kRegisterOption) == 0 ? Sequence::kRegistration
                                                                           : Sequence::kRemoval);
  // Reached only when the sequence made fewer than k calls.
  return SUCCEEDED(status) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kEndAtCallOption) == 0) {
    return RunChild(std::atoi(argv[2]), argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
