// Running a script resource on the emulated platform: the resource found by
// file, id and type; the 8-bit text converted with the thread's ANSI code
// page; the inline/heap boundary of the converted text; and every failing
// platform call with its status, no leak, and the module freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/fault_loop.h"
#include "platform/testing/leak_checked_test.h"
#include "registrar/reg_object.h"

namespace messages {
namespace {

namespace pt = platform::testing;
using platform::HRESULT;
using platform::HRESULT_FROM_WIN32;
using platform::S_OK;

// ERROR_NO_UNICODE_TRANSLATION: the conversion met a byte it cannot read.
constexpr std::int32_t kErrorNoUnicodeTranslation = 1113;

const std::u16string kFile = u"C:\\Scripts\\scripts.dll";
constexpr platform::UINT kId = 101;

// Registers HKCU\Software\ScriptResource with one value taken from a variable.
const std::string kScript =
    "HKCU\r\n{\r\n\tNoRemove Software\r\n\t{\r\n\t\tScriptResource\r\n\t\t{\r\n"
    "\t\t\tval Name = s '%NAME%'\r\n\t\t}\r\n\t}\r\n}";

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The script padded with trailing blanks to exactly `size` bytes.
std::string ScriptOfSize(std::size_t size) {
  std::string text = kScript;
  text.resize(size, ' ');
  return text;
}

bool KeyExists(const std::u16string& path) {
  for (const auto& key : pt::SnapshotRegistry().keys) {
    if (key.path == path) return true;
  }
  return false;
}

const std::u16string kScriptKey = u"HKEY_CURRENT_USER\\Software\\ScriptResource";

class ScriptResourceTest : public platform::testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(m_registrar.InitializeLock(), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"NAME", u"value"), S_OK);
    m_held.Restart();  // the registrar's variables live until it goes
    AddScripts(kScript);
  }

  // The script file: REGISTRY 101 holds `script`; a second script and other
  // types sit beside it so that the lookup has to choose.
  void AddScripts(const std::string& script) {
    pt::AddModuleFile(kFile, {
                                 {u"REGISTRY", u"#101", Bytes(script)},
                                 {u"REGISTRY", u"#102", Bytes("HKCU { Other }")},
                                 {u"OTHER", u"#103", Bytes("HKCU { Wrong }")},
                                 {u"REGISTRY", u"#105", {}},
                             });
  }

  CRegObject m_registrar;
};

TEST_F(ScriptResourceTest, RegisterThenUnregister) {
  pt::ResetCallLog();
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
  EXPECT_EQ(pt::CallCount("LoadLibraryExW"), 1);
  EXPECT_EQ(pt::CallCount("FreeLibrary"), 1);
  const auto snapshot = pt::SnapshotRegistry();
  bool found = false;
  for (const auto& key : snapshot.keys) {
    if (key.path != kScriptKey) continue;
    ASSERT_EQ(key.values.size(), 1u);
    EXPECT_EQ(key.values[0].name, u"Name");
    EXPECT_EQ(key.values[0].data,
              (std::vector<std::uint8_t>{'v', 0, 'a', 0, 'l', 0, 'u', 0, 'e', 0, 0, 0}));
    found = true;
  }
  EXPECT_TRUE(found) << snapshot.Describe();

  EXPECT_EQ(m_registrar.UnregisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
  EXPECT_FALSE(KeyExists(kScriptKey));
  EXPECT_TRUE(KeyExists(u"HKEY_CURRENT_USER\\Software"));
  EXPECT_EQ(pt::CallCount("FreeLibrary"), 2);
}

TEST_F(ScriptResourceTest, OnlyTheLowSixteenBitsOfTheIdNameTheResource) {
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), 0xABCD0000u | kId, u"REGISTRY"),
            S_OK);
  EXPECT_TRUE(KeyExists(kScriptKey));
  EXPECT_EQ(m_registrar.UnregisterScriptResource(kFile.c_str(), 0x00010000u | kId, u"REGISTRY"),
            S_OK);
  EXPECT_FALSE(KeyExists(kScriptKey));
}

TEST_F(ScriptResourceTest, RunScriptResourceTakesAnyResourceName) {
  pt::AddModuleFile(kFile, {{u"REGISTRY", u"NAMED", Bytes(kScript)}});
  EXPECT_EQ(m_registrar.RunScriptResource(kFile.c_str(), u"named", u"registry",
                                          ScriptDirection::kRegister),
            S_OK);
  EXPECT_TRUE(KeyExists(kScriptKey));
}

// Lookups that find nothing: the platform's code, and nothing runs.
struct MissingCase {
  const char* name;
  const char16_t* file;
  platform::UINT id;
  const char16_t* type;
  HRESULT hr;
  int freeLibraryCalls;
};

const MissingCase kMissingCases[] = {
    {"missing_type", kFile.c_str(), kId, u"TYPELIB",
     HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_TYPE_NOT_FOUND), 1},
    {"missing_id", kFile.c_str(), 104, u"REGISTRY",
     HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_NAME_NOT_FOUND), 1},
    {"id_of_other_type", kFile.c_str(), 103, u"REGISTRY",
     HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_NAME_NOT_FOUND), 1},
    // A resource of zero bytes converts to nothing: a failed conversion.
    {"zero_bytes", kFile.c_str(), 105, u"REGISTRY",
     HRESULT_FROM_WIN32(platform::ERROR_INVALID_PARAMETER), 1},
};

// A file that cannot be loaded: the code the platform's loader gives for it.
TEST_F(ScriptResourceTest, FileThatCannotBeLoaded) {
  for (const char16_t* file : {u"C:\\Scripts\\none.dll", static_cast<const char16_t*>(nullptr)}) {
    platform::SetLastError(0);
    EXPECT_EQ(platform::LoadLibraryExW(file, nullptr, platform::LOAD_LIBRARY_AS_DATAFILE), nullptr);
    const HRESULT expected =
        HRESULT_FROM_WIN32(static_cast<platform::LONG>(platform::GetLastError()));
    ASSERT_TRUE(platform::FAILED(expected));
    pt::ResetCallLog();
    EXPECT_EQ(m_registrar.RegisterScriptResource(file, kId, u"REGISTRY"), expected);
    EXPECT_EQ(pt::CallCount("FreeLibrary"), 0);
    EXPECT_EQ(pt::CallCount("FindResourceW"), 0);
  }
}

class ScriptResourceMissingTest : public ScriptResourceTest,
                                  public ::testing::WithParamInterface<MissingCase> {};

TEST_P(ScriptResourceMissingTest, StatusAndNothingRuns) {
  const MissingCase& c = GetParam();
  const auto before = pt::SnapshotRegistry();
  pt::ResetCallLog();
  EXPECT_EQ(m_registrar.RegisterScriptResource(c.file, c.id, c.type), c.hr);
  EXPECT_EQ(pt::CallCount("FreeLibrary"), c.freeLibraryCalls);
  EXPECT_EQ(pt::CallCount("CoTaskMemAlloc"), 0) << "the parser did not run";
  EXPECT_EQ(pt::SnapshotRegistry(), before);
}

INSTANTIATE_TEST_SUITE_P(Lookups, ScriptResourceMissingTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Scripts around the sizes where the converted text may move from the inline
// area to the heap, up to the size of the module's own: each runs, and when
// an allocation of the conversion fails the run says E_OUTOFMEMORY and the
// script does not run.
class ScriptResourceSizeTest : public ScriptResourceTest,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ScriptResourceSizeTest, RunsOrSaysOutOfMemory) {
  AddScripts(ScriptOfSize(GetParam()));
  pt::ResetCallLog();
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
  EXPECT_TRUE(KeyExists(kScriptKey));
  // The conversion's allocations come before the parser's first one.
  const std::vector<std::string> log = pt::CallLog();
  const std::size_t parser = pt::FindCall(log, "CoTaskMemAlloc");
  int allocations = 0;
  for (std::size_t i = 0; i < parser; ++i) allocations += log[i] == "malloc" ? 1 : 0;
  for (int nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    pt::ResetRegistry();
    pt::FailCall("malloc", nth, 0);
    EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"),
              platform::E_OUTOFMEMORY);
    pt::ClearFaults();
    EXPECT_FALSE(KeyExists(kScriptKey));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScriptResourceSizeTest,
                         ::testing::Values(kScript.size(), std::size_t{511}, std::size_t{512},
                                           std::size_t{3353}, std::size_t{65536}),
                         [](const auto& caseInfo) { return std::to_string(caseInfo.param); });

// The 8-bit text is read in the ANSI code page of the thread's locale, not
// the process's.
struct CodePageCase {
  const char* name;
  platform::LCID threadLocale;
  platform::UINT codePage;  // of that locale
  std::u16string keyName;
};

class ScriptResourceCodePageTest : public ScriptResourceTest,
                                   public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(ScriptResourceCodePageTest, KeyNameAsTheThreadsCodePageReadsIt) {
  const CodePageCase& c = GetParam();
  pt::SetAnsiCodePage(c.threadLocale, c.codePage);
  pt::ResetThreadLocale(c.threadLocale);
  AddScripts("HKCU { 'Caf\xC3\xA9' }");
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
  EXPECT_TRUE(KeyExists(u"HKEY_CURRENT_USER\\" + c.keyName)) << pt::SnapshotRegistry().Describe();
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ScriptResourceCodePageTest,
    ::testing::Values(CodePageCase{"windows_1252", 0x0409, 1252, u"Caf\u00C3\u00A9"},
                      CodePageCase{"utf8_thread_locale", 0x0419, 65001, u"Caf\u00E9"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ScriptResourceTest, ConversionWithoutFlagsReplacesBytesItCannotRead) {
  pt::SetAnsiCodePage(0x0409, 65001);
  AddScripts("HKCU { 'bad\xFF' }");
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
  EXPECT_TRUE(KeyExists(u"HKEY_CURRENT_USER\\bad\uFFFD")) << pt::SnapshotRegistry().Describe();
}

TEST_F(ScriptResourceTest, TheParsersStatusPassesThrough) {
  AddScripts("HKXX { Key }");
  pt::ResetCallLog();
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"),
            platform::DISP_E_EXCEPTION);
  EXPECT_EQ(pt::CallCount("FreeLibrary"), 1);
}

// Each platform call of the run fails in turn (the conversion's allocations:
// ScriptResourceSizeTest).
struct FaultCase {
  const char* call;
  std::int32_t code;
  HRESULT hr;
  int freeLibraryCalls;
};

const FaultCase kFaultCases[] = {
    {"LoadLibraryExW", platform::ERROR_ACCESS_DENIED, platform::E_ACCESSDENIED, 0},
    {"LoadLibraryExW", platform::ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(8), 0},
    {"FindResourceW", platform::ERROR_RESOURCE_DATA_NOT_FOUND, HRESULT_FROM_WIN32(1812), 1},
    {"LoadResource", platform::ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(8), 1},
    // A size of 0 is a resource of zero bytes: the conversion refuses it.
    {"SizeofResource", platform::ERROR_INVALID_HANDLE,
     HRESULT_FROM_WIN32(platform::ERROR_INVALID_PARAMETER), 1},
    {"MultiByteToWideChar", kErrorNoUnicodeTranslation, HRESULT_FROM_WIN32(1113), 1},
    {"CoTaskMemAlloc", 0, platform::E_OUTOFMEMORY, 1},
};

class ScriptResourceFaultTest : public ScriptResourceTest,
                                public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScriptResourceFaultTest, StatusNoLeakModuleFreed) {
  const FaultCase& c = GetParam();
  AddScripts(ScriptOfSize(600));
  const auto before = pt::SnapshotRegistry();
  pt::ResetCallLog();
  pt::FailCall(c.call, 1, c.code);
  EXPECT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), c.hr);
  EXPECT_EQ(pt::CallCount("FreeLibrary"), c.freeLibraryCalls);
  EXPECT_EQ(pt::SnapshotRegistry(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, ScriptResourceFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& caseInfo) {
                           return std::string(caseInfo.param.call) + "_" +
                                  std::to_string(caseInfo.param.code);
                         });

// Every call of a whole run, registration and removal, fails in turn with
// every code of its row of the fault table: the run gives a status a caller
// may see, leaves the registry in a state a run may leave, holds nothing
// (but a handle whose close was refused) and frees the module each time.
TEST_F(ScriptResourceTest, EveryCallOfARunFailsInTurn) {
  namespace loop = platform::testing;
  AddScripts(ScriptOfSize(600));
  for (bool registering : {true, false}) {
    auto prepare = [&] {
      pt::ClearFaults();
      pt::ResetRegistry();
      if (!registering) {
        ASSERT_EQ(m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
      }
      pt::ResetCallLog();
    };
    auto run = [&] {
      return registering ? m_registrar.RegisterScriptResource(kFile.c_str(), kId, u"REGISTRY")
                         : m_registrar.UnregisterScriptResource(kFile.c_str(), kId, u"REGISTRY");
    };
    auto lines = [] { return loop::EntriesOf(pt::SnapshotRegistry()); };
    loop::RegistryStates states;
    if (registering) {
      prepare();
      states.start = lines();
      ASSERT_EQ(run(), S_OK);
      ASSERT_EQ(m_registrar.UnregisterScriptResource(kFile.c_str(), kId, u"REGISTRY"), S_OK);
      states.undone = {lines()};
    }
    prepare();
    states.start = lines();
    const pt::HeldSince cleanHeld;
    ASSERT_EQ(run(), S_OK);
    ASSERT_EQ(cleanHeld.Leaks(), "");
    const std::vector<std::string> log = pt::CallLog();
    states.clean = lines();
    states.written = states.clean;  // registration starts from an empty registry
    ASSERT_FALSE(log.empty());
    const loop::Direction judged =
        registering ? loop::Direction::kRegistration : loop::Direction::kRemoval;
    for (const loop::Fault& fault : loop::FaultsOf(log, loop::Codes::kEvery)) {
      SCOPED_TRACE(std::string(registering ? "register, " : "unregister, ") + fault.Label());
      prepare();
      const pt::HeldSince held;
      pt::FailCall(fault.call, fault.nth, fault.code);
      const HRESULT hr = run();
      pt::ClearFaults();
      EXPECT_EQ(fault.JudgeStatus(hr), "");
      EXPECT_EQ(states.Judge(judged, platform::SUCCEEDED(hr), lines()), "");
      EXPECT_EQ(fault.JudgeHeld(held), "");
      if (fault.call != "LoadLibraryExW") EXPECT_EQ(pt::CallCount("FreeLibrary"), 1);
    }
  }
  pt::ClearFaults();
  // Handles whose close the platform refused stay open for good.
  m_held.Restart();
}

}  // namespace
}  // namespace messages
