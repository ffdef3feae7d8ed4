// Whole scripts, run from REGISTRY resources through the registrar, against
// the emulated registry (host) and the real one (wine64), and scripts too
// large or too regular to keep as files, made by the test and run through
// the parser. Each case sets up
// the scratch keys HKCU\Software\MessagesEngineTest and
// HKLM\Software\MessagesEngineTest, runs one or more scripts, and compares
// every status and a dump of both scratch keys with the same expectations on
// both platforms. Known differences between wine and the emulation are named
// constants (kWineDiffers...), used only where they apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/case_fold.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/testing/faults.h"
#include "platform/testing/registry_values.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "tests/engine/engine_env.h"

namespace {

using platform::DWORD;
using platform::HKEY;
using platform::HRESULT;
using platform::HRESULT_FROM_WIN32;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::S_OK;
using platform::registry_dump::Dump;
using Bytes = std::vector<std::uint8_t>;

enum Script : platform::UINT {
#define ENGINE_SCRIPT(id, name) name = id,
#include "engine_scripts.inc"
#undef ENGINE_SCRIPT
};

const HKEY kUser = platform::HKEY_CURRENT_USER;
const HKEY kMachine = platform::HKEY_LOCAL_MACHINE;
constexpr char16_t kScratch[] = u"Software\\MessagesEngineTest";

// The script variables. NAME carries a doubled apostrophe, as a value that
// stands inside a quoted token must.
constexpr char16_t kNameValue[] = u"Engine''s value";
constexpr char16_t kModuleValue[] = u"C:\\Program Files\\VTRA\\Messages.dll";

// ---- Known differences between wine and the emulation ----------------------

// wine's HKEY_PERFORMANCE_DATA is no tree of keys: opening or creating a
// sub-key fails with ERROR_INVALID_HANDLE. The emulation keeps it as an
// ordinary root key, where the same block succeeds.
constexpr HRESULT kWineDiffersPerformanceDataKeys =
    HRESULT_FROM_WIN32(platform::ERROR_INVALID_HANDLE);

// ---- Expected registry state ------------------------------------------------

// REG_SZ (the text and its terminator), REG_MULTI_SZ (exactly the units
// given, terminators included by the caller), REG_DWORD
// (platform/testing/registry_values.h).
using platform::testing::Dword;
using platform::testing::Multi;
using platform::testing::Sz;
using platform::testing::UnitBytes;
RegistryValue Binary(const std::u16string& name, const Bytes& bytes) {
  return {name, platform::REG_BINARY, bytes};
}

// Sorting as the dump does (common/case_fold.h).
using common::LessNoCase;

// The expected dump of a scratch key: the keys below it by relative path
// ("" is the scratch key itself); no keys at all means the scratch key is
// absent.
Dump Expect(std::vector<RegistryKey> keys) {
  Dump dump;
  if (keys.empty()) {
    dump.error = platform::ERROR_FILE_NOT_FOUND;
    return dump;
  }
  for (RegistryKey& key : keys) {
    std::sort(
        key.values.begin(), key.values.end(),
        [](const RegistryValue& a, const RegistryValue& b) { return LessNoCase(a.name, b.name); });
  }
  std::sort(keys.begin(), keys.end(),
            [](const RegistryKey& a, const RegistryKey& b) { return LessNoCase(a.path, b.path); });
  dump.keys = std::move(keys);
  return dump;
}

const Dump kAbsent = Expect({});
const Dump kEmptyScratch = Expect({{u"", {}}});

// ---- Cases --------------------------------------------------------------------

// A key (with every key on the way) and optionally one value, made before the
// scripts run.
struct Precondition {
  HKEY root;
  std::u16string path;  // below the scratch key
  std::optional<RegistryValue> value;
};

struct Step {
  Script script;
  messages::ScriptDirection direction;
  HRESULT expected;
  // Set only for a known difference: the status on wine.
  std::optional<HRESULT> expectedOnWine = std::nullopt;
};

struct Case {
  const char* name;
  std::vector<Precondition> setup;
  std::vector<Step> steps;
  Dump user;     // HKCU\Software\MessagesEngineTest afterwards
  Dump machine;  // HKLM\Software\MessagesEngineTest afterwards
  // Set only for a known difference: the HKCU state on wine.
  std::optional<Dump> userOnWine = std::nullopt;
};

constexpr messages::ScriptDirection kRegister = messages::ScriptDirection::kRegister;
constexpr messages::ScriptDirection kRemove = messages::ScriptDirection::kRemove;
const HRESULT kScriptError = platform::DISP_E_EXCEPTION;

// What markings.rgs finds before it runs.
const std::vector<Precondition> kMarkingsSetup = {
    {kUser, u"Forced", Dword(u"Stale", 9)},
    {kUser, u"Forced\\Old\\Deep", Sz(u"Deeper", u"old")},
    {kUser, u"Doomed\\Child", Dword(u"X", 1)},
    {kUser, u"Software", Dword(u"Existing", 4)},
};
// What markings.rgs leaves after registration.
const Dump kMarkingsRegistered = Expect({
    {u"", {}},
    {u"Forced", {Sz(u"Only", u"fresh")}},  // deleted with everything below, then made anew
    {u"Kept", {Dword(u"Gone", 1), Dword(u"Stays", 2)}},
    {u"Plain", {Sz(u"", u"default"), Sz(u"Named", u"named")}},
    // A protected name: ForceRemove keeps the key and what it held.
    {u"Software", {Dword(u"Existing", 4), Dword(u"Protected", 3)}},
});

const std::u16string kLongMulti = [] {
  std::u16string units;
  for (int i = 0; i < 20; ++i) {
    const std::string item = "item" + std::string(i < 10 ? "00" : "0") + std::to_string(i);
    units.append(item.begin(), item.end());
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return units;
}();

const Bytes kLongBinary = [] {
  Bytes bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 256));
  return bytes;
}();

const std::vector<Case> kCases = {
    // ---- Markings: none, NoRemove, ForceRemove, Delete ----
    {"markings_register",
     kMarkingsSetup,
     {{markings, kRegister, S_OK}},
     kMarkingsRegistered,
     kAbsent},
    {"markings_register_twice",
     kMarkingsSetup,
     {{markings, kRegister, S_OK}, {markings, kRegister, S_OK}},
     kMarkingsRegistered,
     kAbsent},
    {"markings_register_then_remove",
     kMarkingsSetup,
     {{markings, kRegister, S_OK}, {markings, kRemove, S_OK}},
     // NoRemove keeps Kept and its NoRemove value; the rest goes, Software
     // included (protected names play no part in removal).
     Expect({{u"", {}}, {u"Kept", {Dword(u"Stays", 2)}}}),
     kAbsent},
    {"markings_remove_what_was_never_registered",
     {},
     {{markings, kRemove, S_OK}},
     kAbsent,
     kAbsent},
    {"markings_remove_keeps_keys_with_sub_keys",
     {{kUser, u"Plain\\Added", std::nullopt}, {kUser, u"Plain", Dword(u"Other", 5)}},
     {{markings, kRemove, S_OK}},
     Expect({{u"", {}}, {u"Plain", {Dword(u"Other", 5)}}, {u"Plain\\Added", {}}}),
     kAbsent},

    // ---- Value types: S, M, D, B ----
    {"values_register",
     {{kUser, u"", Dword(u"Stale", 1)}},
     {{values, kRegister, S_OK}},
     Expect({
         {u"",
          {Sz(u"", u"default of Engine's value"), Sz(u"String", u"it's Engine's value"),
           Sz(u"EmptyString", u""), Multi(u"Multi", std::u16string(u"a\0b\0c\0\0", 7)),
           Multi(u"EmptyMulti", std::u16string(1, u'\0')),
           Multi(u"MultiSeparatorAtEnd", std::u16string(u"x\0\0", 3)),
           Multi(u"MultiEndsAtEmpty", std::u16string(u"x\0\0", 3)),
           Multi(u"MultiOtherEscape", std::u16string(u"a\\1\0\0", 5)),
           Multi(u"LongMulti", kLongMulti), Dword(u"Number", 7),
           Dword(u"LargestNumber", 0xFFFFFFFFu), Binary(u"Binary", {0x0A, 0xFF, 0x10}),
           Binary(u"EmptyBinary", {}), Binary(u"LongBinary", kLongBinary)}},
         {u"Value Name With Blanks",
          {Sz(u"", u"key default"), Multi(u"it's", std::u16string(u"one\0two\0\0", 9))}},
     }),
     kAbsent},
    {"values_register_then_remove",
     {},
     {{values, kRegister, S_OK}, {values, kRemove, S_OK}},
     kAbsent,
     kAbsent},

    // ---- Script errors: the failed root block is walked again for removal ----
    {"script_error_key_name_with_backslash",
     {},
     {{syntax_backslash, kRegister, kScriptError}},
     kEmptyScratch,
     kAbsent},
    {"script_error_missing_closing_brace",
     {},
     {{unbalanced, kRegister, kScriptError}},
     kEmptyScratch,
     kAbsent},
    {"script_error_value_type", {}, {{bad_type, kRegister, kScriptError}}, kEmptyScratch, kAbsent},
    // A root name that is not one ends the run; earlier root blocks stay.
    {"script_error_root_name",
     {},
     {{bad_root, kRegister, kScriptError}},
     Expect({{u"", {}}, {u"FirstRoot", {}}}),
     kAbsent},
    {"script_error_in_removal_stops_it",
     {{kUser, u"First", Dword(u"V", 1)}, {kUser, u"Never", std::nullopt}},
     {{syntax_backslash, kRemove, kScriptError}},
     Expect({{u"", {}}, {u"Never", {}}}),
     kAbsent},

    // ---- Bad values ----
    // The removal walk deletes what the block names, also what was there before.
    {"bad_value_odd_binary",
     {{kUser, u"Before", Dword(u"Other", 5)}},
     {{bad_binary_odd, kRegister, platform::E_FAIL}},
     kEmptyScratch,
     kAbsent},
    {"bad_value_binary_digit",
     {},
     {{bad_binary_digit, kRegister, platform::E_FAIL}},
     Expect({{u"", {}}, {u"Kept", {}}}),
     kAbsent},
    {"bad_value_not_a_number",
     {},
     {{bad_number, kRegister, platform::DISP_E_TYPEMISMATCH}},
     kEmptyScratch,
     kAbsent},
    {"bad_value_number_out_of_range",
     {},
     {{number_range, kRegister, platform::DISP_E_OVERFLOW}},
     kEmptyScratch,
     kAbsent},
    // The number forms of the OLE Automation conversion: "&H10" is 16.
    {"number_forms_of_the_conversion",
     {},
     {{number_forms, kRegister, S_OK}},
     Expect({{u"", {}}, {u"Forms", {Dword(u"Hexadecimal", 16)}}}),
     kAbsent},

    // ---- A missing variable: nothing runs ----
    {"missing_variable",
     {{kUser, u"Key", Sz(u"", u"old")}},
     {{missing_variable, kRegister, kScriptError}, {missing_variable, kRemove, kScriptError}},
     Expect({{u"", {}}, {u"Key", {Sz(u"", u"old")}}}),
     kAbsent},

    // ---- A second root block fails: the first stays, the second is undone,
    // the third never runs ----
    {"second_root_block_fails",
     {{kMachine, u"Guarded", Sz(u"Keep", u"k")}},
     {{second_root_fails, kRegister, platform::E_FAIL}},
     Expect({{u"", {}}, {u"FromFirstBlock", {Sz(u"V", u"Engine's value")}}}),
     Expect({{u"", {}}, {u"Guarded", {Sz(u"Keep", u"k")}}})},
    {"second_root_block_fails_then_remove",
     {{kMachine, u"Guarded", Sz(u"Keep", u"k")}},
     {{second_root_fails, kRegister, platform::E_FAIL}, {second_root_fails, kRemove, S_OK}},
     kEmptyScratch,
     Expect({{u"", {}}, {u"Guarded", {Sz(u"Keep", u"k")}}})},

    // ---- A key that cannot be created ----
    // A name longer than the registry allows: neither opened nor created; the
    // removal walk stops at it too, so "After" is never reached.
    {"key_that_cannot_be_created",
     {{kUser, u"After", std::nullopt}},
     {{long_key_name, kRegister, platform::E_INVALIDARG}},
     Expect({{u"", {}}, {u"After", {}}}),
     kAbsent},
    {"key_under_performance_data",
     {},
     {{performance_data, kRegister, S_OK, kWineDiffersPerformanceDataKeys},
      {performance_data, kRemove, S_OK, kWineDiffersPerformanceDataKeys}},
     kEmptyScratch,
     kAbsent},
};

class EngineScriptTest : public ::testing::TestWithParam<Case> {
 public:
  static void SetUpTestSuite() { m_module = engine_test::PrepareScriptModule(); }

  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // Removes both scratch keys.
  static void Clean() {
    for (HKEY root : {kUser, kMachine}) {
      const platform::LONG rc = platform::registry_dump::DeleteTree(root, kScratch);
      ASSERT_TRUE(rc == 0 || rc == platform::ERROR_FILE_NOT_FOUND) << rc;
    }
  }

  static void Make(const Precondition& setup) {
    std::u16string path = kScratch;
    if (!setup.path.empty()) path += u"\\" + setup.path;
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(
                  setup.root, path.c_str(), 0, nullptr, platform::REG_OPTION_NON_VOLATILE,
                  platform::KEY_READ | platform::KEY_WRITE, nullptr, &key, nullptr),
              0);
    if (setup.value) {
      const RegistryValue& value = *setup.value;
      EXPECT_EQ(platform::RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0,
                                         value.type, value.data.data(),
                                         static_cast<DWORD>(value.data.size())),
                0);
    }
    platform::RegCloseKey(key);
  }

 protected:
  static HRESULT Run(Script script, messages::ScriptDirection direction) {
    messages::CRegObject registrar;
    HRESULT hr = registrar.InitializeLock();
    if (platform::FAILED(hr)) return hr;
    if (platform::FAILED(hr = registrar.AddVariable(u"NAME", kNameValue))) return hr;
    if (platform::FAILED(hr = registrar.AddVariable(u"MODULE", kModuleValue))) return hr;
    return direction == kRegister
               ? registrar.RegisterScriptResource(m_module.c_str(), script, u"REGISTRY")
               : registrar.UnregisterScriptResource(m_module.c_str(), script, u"REGISTRY");
  }

  static std::u16string m_module;
};

std::u16string EngineScriptTest::m_module;

TEST_P(EngineScriptTest, StatusAndRegistryState) {
  const Case& c = GetParam();
  for (const Precondition& setup : c.setup) Make(setup);
  const bool wine = engine_test::RunningOnWine();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const platform::testing::HeldSince held;
    const HRESULT hr = Run(step.script, step.direction);
    const HRESULT expected = wine && step.expectedOnWine ? *step.expectedOnWine : step.expected;
    EXPECT_EQ(static_cast<std::uint32_t>(hr), static_cast<std::uint32_t>(expected))
        << "step " << i << (step.direction == kRegister ? " (register)" : " (unregister)");
    EXPECT_EQ(held.Leaks(), "") << "step " << i << " left resources behind";
  }
  const Dump& user = wine && c.userOnWine ? *c.userOnWine : c.user;
  const Dump actualUser = platform::registry_dump::DumpRegistry(kUser, kScratch);
  EXPECT_EQ(actualUser, user) << "HKCU, actual:\n"
                              << actualUser.Describe() << "expected:\n"
                              << user.Describe();
  const Dump actualMachine = platform::registry_dump::DumpRegistry(kMachine, kScratch);
  EXPECT_EQ(actualMachine, c.machine) << "HKLM, actual:\n"
                                      << actualMachine.Describe() << "expected:\n"
                                      << c.machine.Describe();
}

INSTANTIATE_TEST_SUITE_P(Scripts, EngineScriptTest, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- Scripts made by the test -------------------------------------------------

// The entries below HKCU\Software\MessagesEngineTest, wrapped into a script
// that keeps the scratch key.
std::u16string InScratch(const std::u16string& entries) {
  return u"HKCU { NoRemove Software { NoRemove MessagesEngineTest { " + entries + u" } } }";
}

// Keys K, each in the block of the one before, the last followed by `last`;
// the first stands three levels below the root key.
std::u16string NestedKeys(int keys, const std::u16string& last) {
  std::u16string entries;
  for (int i = 1; i <= keys; ++i) entries += i < keys ? u"K { " : u"K";
  entries += last;
  for (int i = 1; i < keys; ++i) entries += u" }";
  return entries;
}
// The expected keys of NestedKeys: "", "K", "K\K", ...; the last with `values`.
std::vector<RegistryKey> KeyChain(int keys, std::vector<RegistryValue> values = {}) {
  std::vector<RegistryKey> chain = {{u"", {}}};
  std::u16string path;
  for (int i = 1; i <= keys; ++i) {
    path += i == 1 ? u"K" : u"\\K";
    chain.push_back({path, i == keys ? values : std::vector<RegistryValue>{}});
  }
  return chain;
}

struct TextStep {
  std::u16string text;
  messages::ScriptDirection direction;
  HRESULT expected;
};

struct TextCase {
  const char* name;
  std::vector<Precondition> setup;
  std::vector<TextStep> steps;
  Dump user;  // HKCU\Software\MessagesEngineTest afterwards
};

// The deepest key a script may name stands 512 levels below the root key:
// the scratch key's two levels, then 510 keys K.
constexpr int kDeepestChain = messages::MaxKeyBlockDepth - 2;
const std::u16string kMaximalName(255, u'L');

const std::vector<TextCase> kTextCases = {
    // A script error inside a block read in skip mode ends the removal;
    // going on would read "val x = s 1" as the key x and delete it.
    {"skipped_block_with_a_script_error",
     {{kUser, u"Probe\\x", std::nullopt}, {kUser, u"Probe", Dword(u"v", 1)}},
     {{InScratch(u"NoRemove Probe { Missing { val } val x = s 1 val v = d 1 }"), kRemove,
       kScriptError}},
     Expect({{u"", {}}, {u"Probe", {Dword(u"v", 1)}}, {u"Probe\\x", {}}})},
    {"skipped_block_without_errors",
     {{kUser, u"Probe\\x", std::nullopt}, {kUser, u"Probe", Dword(u"v", 1)}},
     {{InScratch(u"NoRemove Probe { Missing { val w = s 2 Deeper { y } } x val v = d 1 }"), kRemove,
       S_OK}},
     Expect({{u"", {}}, {u"Probe", {}}})},

    // The key at the deepest level may have a block of values; one key
    // deeper is refused, and the undo stops at the same place.
    {"deepest_key_with_a_block_of_values",
     {},
     {{InScratch(NestedKeys(kDeepestChain, u" { val V = d 1 }")), kRegister, S_OK}},
     Expect(KeyChain(kDeepestChain, {Dword(u"V", 1)}))},
    {"deepest_key_with_an_empty_block_registered_and_removed",
     {},
     {{InScratch(NestedKeys(kDeepestChain, u" { }")), kRegister, S_OK},
      {InScratch(NestedKeys(kDeepestChain, u" { }")), kRemove, S_OK}},
     kEmptyScratch},
    {"a_key_below_the_deepest",
     {},
     {{InScratch(NestedKeys(kDeepestChain + 1, u"")), kRegister, kScriptError}},
     Expect(KeyChain(kDeepestChain))},

    // ForceRemove and Delete take trees whose sub-keys have names of the
    // registry's maximal length.
    {"trees_with_sub_key_names_of_255_units",
     {{kUser, u"Forced\\" + kMaximalName + u"\\" + kMaximalName, Dword(u"Old", 1)},
      {kUser, u"Forced", Dword(u"Stale", 2)},
      {kUser, u"Doomed\\" + kMaximalName, std::nullopt}},
     {{InScratch(u"ForceRemove Forced { val Fresh = d 3 } Delete Doomed"), kRegister, S_OK}},
     Expect({{u"", {}}, {u"Forced", {Dword(u"Fresh", 3)}}})},
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class EngineTextTest : public ::testing::TestWithParam<TextCase> {
 protected:
  void SetUp() override { EngineScriptTest::Clean(); }
  void TearDown() override { EngineScriptTest::Clean(); }

  static HRESULT Run(const std::u16string& text, messages::ScriptDirection direction) {
    messages::CRegObject registrar;
    HRESULT hr = registrar.InitializeLock();
    if (platform::FAILED(hr)) return hr;
    messages::CScriptParser parser(&registrar);
    return parser.RunScript(text.c_str(), direction);
  }
};

TEST_P(EngineTextTest, StatusAndRegistryState) {
  const TextCase& c = GetParam();
  for (const Precondition& setup : c.setup) EngineScriptTest::Make(setup);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const TextStep& step = c.steps[i];
    const platform::testing::HeldSince held;
    EXPECT_EQ(static_cast<std::uint32_t>(Run(step.text, step.direction)),
              static_cast<std::uint32_t>(step.expected))
        << "step " << i << (step.direction == kRegister ? " (register)" : " (unregister)");
    EXPECT_EQ(held.Leaks(), "") << "step " << i << " left resources behind";
  }
  const Dump actual = platform::registry_dump::DumpRegistry(kUser, kScratch);
  EXPECT_EQ(actual, c.user) << "HKCU, actual:\n"
                            << actual.Describe() << "expected:\n"
                            << c.user.Describe();
}

INSTANTIATE_TEST_SUITE_P(Texts, EngineTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
