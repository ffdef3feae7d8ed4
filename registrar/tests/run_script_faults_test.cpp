// Fault loops over RunScript: every platform call of a clean run fails in
// turn, with every code of its row of the fault table, in both modes, on
// start states with and without traces of the scripts. Each run is judged by
// what a caller observes (platform/testing/fault_loop.h): the status, the
// registry against the start and the clean runs, and what the engine holds.
// The order of the calls is checked in one table, where the order is the
// behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/fault_loop.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "registrar/tests/script_fixture.h"
#include "resources/registered_names.h"

namespace messages::testing {
namespace {

using platform::HRESULT;
using platform::S_OK;

// ---- The scripts ------------------------------------------------------------

// A module path long enough to make the expansion grow its buffer, with an
// apostrophe that the variable carries doubled.
const std::u16string kModulePathRaw =
    u"C:\\Program Files (x86)\\Vantrell's Monitoring Agent\\Components\\Event Messages\\"
    u"Current Release\\Shared Binaries\\Resources\\Native\\Messages.dll";

std::u16string Doubled(const std::u16string& text) {
  std::u16string out;
  for (char16_t unit : text) {
    out += unit;
    if (unit == u'\'') out += u'\'';
  }
  return out;
}

// The module's own registration script.
std::u16string ModuleScriptText() {
  std::ifstream file(MESSAGES_REGISTRATION_SCRIPT, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << MESSAGES_REGISTRATION_SCRIPT;
  return std::u16string(bytes.begin(), bytes.end());  // ASCII
}

// A smaller script with values of every type, long ones among them, and
// every marking.
std::u16string MixedScriptText() {
  std::u16string longHex;
  for (int i = 0; i < 300; ++i) longHex += u"a5";
  return u"HKCU\r\n{\r\n"
         u"\tNoRemove Software\r\n\t{\r\n"
         u"\t\tForceRemove 'Vantrell Test'\r\n\t\t{\r\n"
         u"\t\t\tval Text = s 'it''s'\r\n"
         u"\t\t\tval List = m 'a\\0b\\0'\r\n"
         u"\t\t\tval LongList = m '" +
         std::u16string(200, u'm') +
         u"\\0z'\r\n"
         u"\t\t\tval Number = d 42\r\n"
         u"\t\t\tval Bytes = b 0aFF\r\n"
         u"\t\t\tval LongBytes = b " +
         longHex +
         u"\r\n"
         u"\t\t\tKeyed = s default\r\n\t\t\t{\r\n\t\t\t\tDeeper\r\n\t\t\t}\r\n"
         u"\t\t\tNoRemove Kept\r\n\t\t\t{\r\n\t\t\t\tval Gone = s x\r\n\t\t\t}\r\n"
         u"\t\t}\r\n"
         u"\t\tDelete 'Old Stuff'\r\n"
         u"\t\t'Plain Key' = d 5\r\n"
         u"\t}\r\n}\r\n"
         u"HKLM\r\n{\r\n"
         u"\tNoRemove Software\r\n\t{\r\n"
         u"\t\t'Vantrell Two'\r\n\t\t{\r\n"
         u"\t\t\tval V = s v\r\n"
         u"\t\t\tNoRemove val Kept = s k\r\n"
         u"\t\t}\r\n\t}\r\n}\r\n";
}

// ---- Start states (in the lines of Prepare) -----------------------------------

// A machine that already holds some of the module's keys, foreign keys and
// values below them, and source keys with sub-trees and values that
// ForceRemove takes.
const std::vector<std::string> kMachineWithModuleTraces = {
    "HKCR\\AppID\\{00000000-1111-2222-3333-444444444444}",
    "HKCR\\AppID\\Messages.DLL\\Foreign",
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA [Sources] = sz:kept",
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA\\VTRA Heron\\Sub\\Deep [Old] = "
    "sz:old",
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA\\VTRA Heron\\Another",
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA\\Shrike [Old] = sz:old",
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application",
};

const std::vector<std::string> kMachineWithMixedTraces = {
    "HKCU\\Software\\Vantrell Test\\Foreign\\Deep [Old] = sz:old",
    "HKCU\\Software\\Vantrell Test\\Kept\\Foreign",
    "HKCU\\Software\\Old Stuff\\A\\B",
    "HKCU\\Software\\Other",
    "HKLM\\Software\\Vantrell Two\\Foreign",
};

// ---- The loops --------------------------------------------------------------

struct FaultScenario {
  const char* what;
  std::u16string text;
  std::vector<std::string> start;
};

class RunScriptFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::ResetAll();
    ASSERT_EQ(m_registrar.InitializeLock(), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"APPID", kAppId), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Module", Doubled(kModulePathRaw).c_str()), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Module_Raw", kModulePathRaw.c_str()), S_OK);
  }

  HRESULT Run(const std::u16string& text, ScriptDirection direction) {
    CScriptParser parser(&m_registrar);
    return parser.RunScript(text.c_str(), direction);
  }

  // The registry a run starts from: the scenario's start, for removal with
  // the script registered on it.
  void Arrange(const FaultScenario& scenario, ScriptDirection direction) {
    pt::ResetRegistry();
    Prepare(scenario.start);
    if (direction == kRemove) EXPECT_EQ(Run(scenario.text, kRegister), S_OK);
  }

  void RunLoop(const FaultScenario& scenario, ScriptDirection direction) {
    SCOPED_TRACE(std::string(scenario.what) +
                 (direction == kRegister ? ", registration" : ", removal"));
    namespace loop = platform::testing;
    const auto registry = [] { return loop::EntriesOf(pt::SnapshotRegistry()); };
    loop::RegistryStates states;
    Arrange(scenario, direction);
    states.start = registry();
    if (direction == kRegister) {
      pt::ResetRegistry();
      EXPECT_EQ(Run(scenario.text, kRegister), S_OK);
      states.written = registry();
      // What removal takes away from the start and from the registered
      // state: what a failed registration may take as it undoes itself.
      Arrange(scenario, direction);
      EXPECT_EQ(Run(scenario.text, kRemove), S_OK);
      states.undone.push_back(registry());
      Arrange(scenario, direction);
      EXPECT_EQ(Run(scenario.text, kRegister), S_OK);
      EXPECT_EQ(Run(scenario.text, kRemove), S_OK);
      states.undone.push_back(registry());
    }

    Arrange(scenario, direction);
    const pt::HeldSince cleanHeld;
    pt::ResetCallLog();
    ASSERT_EQ(Run(scenario.text, direction), S_OK);
    const std::vector<std::string> log = pt::CallLog();
    states.clean = registry();
    ASSERT_EQ(cleanHeld.Leaks(), "");
    ASSERT_FALSE(HasFailure());

    const loop::Direction judged =
        direction == kRegister ? loop::Direction::kRegistration : loop::Direction::kRemoval;
    int failures = 0;
    for (const loop::Fault& fault : loop::FaultsOf(log, loop::Codes::kEvery)) {
      SCOPED_TRACE(fault.Label());
      Arrange(scenario, direction);
      const pt::HeldSince held;
      pt::FailCall(fault.call, fault.nth, fault.code);
      const HRESULT status = Run(scenario.text, direction);
      pt::ClearFaults();

      const std::string problems = fault.JudgeStatus(status) +
                                   states.Judge(judged, platform::SUCCEEDED(status), registry()) +
                                   fault.JudgeHeld(held);
      if (platform::FAILED(status)) ++failures;
      // One clear report rather than hundreds.
      ASSERT_EQ(problems, "") << "status 0x" << std::hex << static_cast<std::uint32_t>(status);
    }
    // Most faults must reach the caller: the loop is not vacuous.
    EXPECT_GT(failures, static_cast<int>(log.size()) / 2);
  }

  CRegObject m_registrar;
};

// The registry calls that change the registry, in the order a run makes
// them.
std::vector<std::string> Changes(const std::vector<std::string>& log) {
  static const char* const kChanging[] = {"RegCreateKeyExW", "RegSetValueExW", "RegDeleteKeyW",
                                          "RegDeleteValueW"};
  std::vector<std::string> changes;
  for (const std::string& call : log) {
    for (const char* changing : kChanging) {
      if (call == changing) changes.push_back(call);
    }
  }
  return changes;
}

// The one table where the order of calls is the behaviour: what a run
// changes first and what after. Everywhere else the loops judge outcomes.
TEST_F(RunScriptFaultsTest, ChangesComeInTheScriptsOrder) {
  struct Case {
    const char* what;
    std::u16string before;  // registered first
    std::u16string script;
    ScriptDirection direction;
    HRESULT status;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"ForceRemove deletes the old tree, deepest first, before the key is created again",
       u"HKCU { A { Old } }",
       u"HKCU { ForceRemove A { B } }",
       kRegister,
       S_OK,
       {"RegDeleteKeyW", "RegDeleteKeyW", "RegCreateKeyExW", "RegCreateKeyExW"}},
      {"a key's default value comes before its block, its block in the script's order",
       u"",
       u"HKCU { A = s x { val v = s y B } }",
       kRegister,
       S_OK,
       {"RegCreateKeyExW", "RegSetValueExW", "RegSetValueExW", "RegCreateKeyExW"}},
      {"removal takes a key's block away before the key",
       u"HKCU { A { val v = s y B } }",
       u"HKCU { A { val v = s y B } }",
       kRemove,
       S_OK,
       {"RegDeleteValueW", "RegDeleteKeyW", "RegDeleteKeyW"}},
      {"a failed block is undone by its removal",
       u"",
       u"HKCU { A { val n = d x } }",
       kRegister,
       platform::DISP_E_TYPEMISMATCH,
       {"RegCreateKeyExW", "RegDeleteValueW", "RegDeleteKeyW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pt::ResetRegistry();
    const pt::HeldSince held;
    if (!c.before.empty()) ASSERT_EQ(Run(c.before, kRegister), S_OK);
    pt::ResetCallLog();
    EXPECT_EQ(Run(c.script, c.direction), c.status);
    EXPECT_EQ(Changes(pt::CallLog()), c.changes);
    EXPECT_EQ(held.Leaks(), "");
  }
}

TEST_F(RunScriptFaultsTest, ModuleScriptOnAnEmptyMachine) {
  const FaultScenario scenario{"module script, empty machine", ModuleScriptText(), {}};
  RunLoop(scenario, kRegister);
  RunLoop(scenario, kRemove);
}

TEST_F(RunScriptFaultsTest, ModuleScriptOnAMachineWithTraces) {
  const FaultScenario scenario{"module script, machine with traces", ModuleScriptText(),
                               kMachineWithModuleTraces};
  RunLoop(scenario, kRegister);
  RunLoop(scenario, kRemove);
}

TEST_F(RunScriptFaultsTest, MixedScript) {
  for (const auto& start : {std::vector<std::string>{}, kMachineWithMixedTraces}) {
    const FaultScenario scenario{"mixed script", MixedScriptText(), start};
    RunLoop(scenario, kRegister);
    RunLoop(scenario, kRemove);
  }
}

}  // namespace
}  // namespace messages::testing
