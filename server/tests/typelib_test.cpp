// Type library registration on the emulated platform: the path scanners,
// loading from the module and the ".tlb" fallback, the arguments of
// RegisterTypeLib and UnRegisterTypeLib, a registration that is not whole
// (none, or one cut short) and what its removal leaves, and failures of every
// platform call involved.
#include "server/typelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "resources/registered_names.h"
#include "server/tests/module_library.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::BSTR;
using platform::HRESULT;
using platform::ITypeLib;
using platform::TLIBATTR;

constexpr platform::GUID kLibraryId = messages::registered::kAppIdGuid;
using messages::testing::kModuleLibrary;
// Attributes that differ from the defaults in every field that names a
// registration.
constexpr TLIBATTR kOddLibrary = {kLibraryId, 0x0407, platform::SYS_WIN64, 10, 11, 0};
constexpr char16_t kOddRegistrationKey[] = u"TypeLib\\" MESSAGES_APP_ID "\\a.b\\407\\win64";

constexpr char16_t kModulePath[] = u"C:\\Program Files\\O'Vane Agent\\Messages.dll";
constexpr char16_t kTlbPath[] = u"C:\\Program Files\\O'Vane Agent\\Messages.tlb";
constexpr char16_t kDirectory[] = u"C:\\Program Files\\O'Vane Agent\\";

const HRESULT kDenied = platform::E_ACCESSDENIED;

BSTR const kMarkerPath = reinterpret_cast<BSTR>(0xdeadbeef);
ITypeLib* const kMarkerLibrary = reinterpret_cast<ITypeLib*>(0xdeadbeef);

TEST(FindExtension, FindsTheLastDotOfTheLastComponent) {
  struct Case {
    const char16_t* path;
    int position;  // -1: the terminator
  };
  const Case cases[] = {
      {u"", -1},
      {u"C:\\dir\\Messages.dll", 15},
      {u"C:\\dir\\Messages.x.dll", 17},
      {u"C:\\dir.v2\\Messages", -1},  // a dot in a directory does not count
      {u"Messages.", 8},
      {u".tlb", 0},
      {u"C:\\a.b/c", 4},  // a slash does not separate components here
      {u"C:\\a.b\\", -1},
  };
  for (const Case& c : cases) {
    const std::u16string path = c.path;
    const int expected = c.position < 0 ? static_cast<int>(path.size()) : c.position;
    EXPECT_EQ(FindExtension(c.path) - c.path, expected) << &c - cases;
  }
}

TEST(DirectoryPartLength, CountsUpToTheLastSeparator) {
  struct Case {
    const char16_t* path;
    int length;
  };
  const Case cases[] = {
      {u"", 0},
      {u"Messages.dll", 0},
      {u"C:\\dir\\Messages.dll", 7},
      {u"C:Messages.dll", 2},
      {u"dir/Messages.dll", 4},
      {u"C:\\dir\\", 7},
      {u"\\\\server\\share\\x.dll", 15},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryPartLength(c.path), c.length) << c.length;
}

class TypeLibTest : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    testing::SetModuleFileName(m_instance, kModulePath);
  }

  // Loads and hands back the path, releasing what was loaded.
  HRESULT Load(std::u16string* path) {
    BSTR loadedPath = kMarkerPath;
    ITypeLib* library = kMarkerLibrary;
    const HRESULT status = LoadModuleTypeLibrary(m_instance, &loadedPath, &library);
    if (platform::FAILED(status)) {
      EXPECT_EQ(loadedPath, nullptr);
      if (status != platform::E_OUTOFMEMORY) {
        EXPECT_EQ(library, nullptr);
      }
    }
    if (loadedPath != nullptr) path->assign(loadedPath, platform::SysStringLen(loadedPath));
    platform::SysFreeString(loadedPath);
    if (library != nullptr) library->Release();
    return status;
  }

  std::vector<testing::TypeLibRegistration> Registrations() {
    return testing::TypeLibRegistrations();
  }

  platform::HINSTANCE m_instance = platform::ThisModuleInstance();
};

TEST_F(TypeLibTest, NullOutPointersAreRefused) {
  BSTR path = kMarkerPath;
  ITypeLib* library = kMarkerLibrary;
  EXPECT_EQ(LoadModuleTypeLibrary(m_instance, nullptr, &library), platform::E_POINTER);
  EXPECT_EQ(library, kMarkerLibrary);
  EXPECT_EQ(LoadModuleTypeLibrary(m_instance, &path, nullptr), platform::E_POINTER);
  EXPECT_EQ(path, kMarkerPath);
  EXPECT_EQ(testing::CallCount("GetModuleFileNameW"), 0);
}

TEST_F(TypeLibTest, TheModulesOwnLibraryIsLoadedFirst) {
  testing::AddTypeLibFile(kModulePath, kModuleLibrary);
  testing::AddTypeLibFile(kTlbPath, kOddLibrary);
  std::u16string path;
  EXPECT_EQ(Load(&path), platform::S_OK);
  EXPECT_EQ(path, kModulePath);
  EXPECT_EQ(testing::CallCount("LoadTypeLib"), 1);
}

// The ".tlb" file beside the module: the last extension of the file name is
// replaced, or ".tlb" appended to a name without one.
TEST_F(TypeLibTest, WithoutALibraryInTheModuleTheTlbFileBesideItIsLoaded) {
  struct Case {
    const char16_t* module;
    const char16_t* tlb;
  };
  const Case cases[] = {
      {kModulePath, kTlbPath},
      {u"C:\\dir.v2\\Messages", u"C:\\dir.v2\\Messages.tlb"},
      {u"C:\\dir\\Messages.x.dll", u"C:\\dir\\Messages.x.tlb"},
  };
  for (const Case& c : cases) {
    testing::ResetAll();
    testing::SetModuleFileName(m_instance, c.module);
    testing::AddTypeLibFile(c.tlb, kModuleLibrary);
    std::u16string path;
    EXPECT_EQ(Load(&path), platform::S_OK);
    EXPECT_EQ(path, c.tlb);
    EXPECT_EQ(testing::CallCount("LoadTypeLib"), 2);
  }
}

TEST_F(TypeLibTest, WhenNeitherLoadsTheSecondAttemptsStatusIsReturned) {
  testing::FailCall("LoadTypeLib", 1, platform::E_OUTOFMEMORY);
  testing::FailCall("LoadTypeLib", 2, kDenied);
  std::u16string path;
  EXPECT_EQ(Load(&path), kDenied);
  EXPECT_EQ(RegisterModuleTypeLibrary(m_instance), platform::TYPE_E_CANTLOADLIBRARY);
  EXPECT_TRUE(Registrations().empty());
}

// The module's file name: unreadable, filling the 260-unit buffer, or too
// long for ".tlb" to take the place of its extension.
TEST_F(TypeLibTest, FileNamesThatCannotBeUsed) {
  struct Case {
    std::u16string module;
    HRESULT status;
    int loadAttempts;
  };
  const std::u16string dir = u"C:\\" + std::u16string(240, u'd') + u"\\";  // 244 units
  const Case cases[] = {
      {dir + std::u16string(16, u'm'), platform::HRESULT_FROM_WIN32(122), 0},  // 260
      {dir + std::u16string(20, u'm'), platform::HRESULT_FROM_WIN32(122), 0},  // longer
      {dir + std::u16string(12, u'm'), platform::E_FAIL, 1},  // 256: no room for ".tlb"
      {dir + std::u16string(11, u'm'), platform::TYPE_E_CANTLOADLIBRARY, 2},  // 255: room
      {dir + u"mmmmmm.dll", platform::TYPE_E_CANTLOADLIBRARY, 2},             // 254 + ".dll"
  };
  for (const Case& c : cases) {
    testing::ResetAll();
    testing::SetModuleFileName(m_instance, c.module);
    std::u16string path;
    EXPECT_EQ(Load(&path), c.status) << c.module.size();
    EXPECT_EQ(testing::CallCount("LoadTypeLib"), c.loadAttempts) << c.module.size();
  }

  testing::ResetAll();
  testing::SetModuleFileName(m_instance, dir + std::u16string(11, u'm'));
  testing::AddTypeLibFile(dir + std::u16string(11, u'm') + u".tlb", kModuleLibrary);
  std::u16string path;
  EXPECT_EQ(Load(&path), platform::S_OK);
  EXPECT_EQ(path.size(), 259u);

  testing::ResetCallLog();
  testing::FailCall("GetModuleFileNameW", 1, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Load(&path), platform::HRESULT_FROM_WIN32(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(testing::CallCount("LoadTypeLib"), 0);
}

TEST_F(TypeLibTest, APathStringThatCannotBeAllocatedLeavesTheLibraryToTheCaller) {
  testing::AddTypeLibFile(kModulePath, kModuleLibrary);
  testing::FailCall("SysAllocString", 1, 0);
  BSTR path = kMarkerPath;
  ITypeLib* library = nullptr;
  EXPECT_EQ(LoadModuleTypeLibrary(m_instance, &path, &library), platform::E_OUTOFMEMORY);
  EXPECT_EQ(path, nullptr);
  ASSERT_NE(library, nullptr);
  library->Release();

  testing::FailCall("SysAllocString", 1, 0);
  EXPECT_EQ(RegisterModuleTypeLibrary(m_instance), platform::E_OUTOFMEMORY);
  EXPECT_TRUE(Registrations().empty());
}

TEST_F(TypeLibTest, RegistersTheLoadedFileWithItsDirectoryAsHelpDirectory) {
  testing::AddTypeLibFile(kModulePath, kModuleLibrary);
  EXPECT_EQ(RegisterModuleTypeLibrary(m_instance), platform::S_OK);
  auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].path, kModulePath);
  EXPECT_EQ(registrations[0].helpDirectory, kDirectory);

  // A module without a library of its own registers the ".tlb" file.
  testing::ResetAll();
  testing::SetModuleFileName(m_instance, kModulePath);
  testing::AddTypeLibFile(kTlbPath, kModuleLibrary);
  EXPECT_EQ(RegisterModuleTypeLibrary(m_instance), platform::S_OK);
  registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].path, kTlbPath);
  EXPECT_EQ(registrations[0].helpDirectory, kDirectory);

  testing::ResetAll();
  testing::SetModuleFileName(m_instance, kModulePath);
  testing::AddTypeLibFile(kModulePath, kModuleLibrary);
  testing::FailCall("RegisterTypeLib", 1, kDenied);
  EXPECT_EQ(RegisterModuleTypeLibrary(m_instance), kDenied);
  EXPECT_TRUE(Registrations().empty());
}

// Removal names the registration by the loaded library's attributes: the
// emulation removes only an exact match of all five.
TEST_F(TypeLibTest, RemovesTheRegistrationTheAttributesName) {
  testing::AddTypeLibFile(kModulePath, kOddLibrary);
  ASSERT_EQ(RegisterModuleTypeLibrary(m_instance), platform::S_OK);
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(UnregisterModuleTypeLibrary(m_instance), platform::S_OK);
  EXPECT_TRUE(Registrations().empty());
}

// The platform's answers for a registration that is not whole, on Windows
// (and the emulation) and on wine, make removal take what exists of it: the
// file key is written whole and the platform removes it, also when the
// answer came while it existed. Every other failure is returned unchanged,
// and so is a failure to open or write the keys, or the platform's second
// refusal.
TEST_F(TypeLibTest, ARegistrationThatIsNotWholeIsRemovedAsFarAsItExists) {
  struct Case {
    const char* what;
    HRESULT answer;           // injected; 0: the emulation's own answer
    bool keyPresent;          // the registration's file key exists in the registry
    const char* failingCall;  // a call of the removal of what is left that fails, or null
    HRESULT status;
    bool keyLeft;  // the file key exists afterwards
  };
  const HRESULT kRefused = platform::HRESULT_FROM_WIN32(platform::ERROR_ACCESS_DENIED);
  const Case cases[] = {
      {"not registered", 0, false, nullptr, platform::S_OK, false},
      {"wine's answer", platform::E_INVALIDARG, false, nullptr, platform::S_OK, false},
      {"Windows' answer", platform::TYPE_E_REGISTRYACCESS, false, nullptr, platform::S_OK, false},
      {"answer, but the key exists", platform::TYPE_E_REGISTRYACCESS, true, nullptr, platform::S_OK,
       false},
      {"wine's answer, but the key exists", platform::E_INVALIDARG, true, nullptr, platform::S_OK,
       false},
      {"the file key names no library", 0, true, nullptr, platform::S_OK, false},
      {"wine's answer for the library's file gone", platform::TYPE_E_INVALIDSTATE, true, nullptr,
       platform::S_OK, false},
      {"another failure", kDenied, true, nullptr, kDenied, true},
      {"the id cannot be formatted", 0, true, "StringFromGUID2", platform::TYPE_E_INVALIDSTATE,
       true},
      {"the library's key cannot be opened", 0, true, "RegOpenKeyExW", kRefused, true},
      {"the file key cannot be created", 0, true, "RegCreateKeyExW", kRefused, true},
      {"the file key cannot be written", 0, true, "RegSetValueExW", kRefused, true},
      {"the platform refuses again", 0, true, "UnRegisterTypeLib", kDenied, true},
  };
  for (const Case& c : cases) {
    testing::ResetAll();
    testing::SetModuleFileName(m_instance, kModulePath);
    testing::AddTypeLibFile(kModulePath, kOddLibrary);
    if (c.keyPresent) {
      platform::HKEY key = nullptr;
      ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_CLASSES_ROOT, kOddRegistrationKey, 0,
                                          nullptr, 0, platform::KEY_READ, nullptr, &key, nullptr),
                0);
      platform::RegCloseKey(key);
    }
    if (c.answer != 0) testing::FailCall("UnRegisterTypeLib", 1, c.answer);
    if (c.failingCall != nullptr) {
      // The second call of UnRegisterTypeLib: the one after the file key is written.
      const bool again = std::string(c.failingCall) == "UnRegisterTypeLib";
      testing::FailCall(c.failingCall, again ? 2 : 1,
                        again ? kDenied : platform::ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(UnregisterModuleTypeLibrary(m_instance), c.status) << c.what;
    EXPECT_EQ(platform::registry_dump::KeyExists(platform::HKEY_CLASSES_ROOT, kOddRegistrationKey),
              c.keyLeft)
        << c.what;
  }
}

// What removal leaves of TypeLib\{id} in the states that a registration or a
// removal cut short leaves, beside another system kind's and another
// version's entries: the same as the removal of a whole registration.
TEST_F(TypeLibTest, RemovalLeavesWhatAWholeRemovalLeaves) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> before;  // keys below TypeLib\{id}, no values
    std::vector<const char16_t*> left;
  };
  const std::vector<const char16_t*> otherKind = {
      u"", u"a.b", u"a.b\\407", u"a.b\\407\\win32", u"a.b\\FLAGS", u"a.b\\HELPDIR"};
  const std::vector<const char16_t*> otherVersion = {u"", u"1.0", u"1.0\\0", u"1.0\\0\\win64"};
  const Case cases[] = {
      {"cut short after its file key", {u"", u"a.b", u"a.b\\407", u"a.b\\407\\win64"}, {}},
      {"cut short before its file key", {u"", u"a.b", u"a.b\\FLAGS", u"a.b\\HELPDIR"}, {}},
      {"the locale key left", {u"", u"a.b", u"a.b\\407", u"a.b\\HELPDIR"}, {}},
      {"the version key alone", {u"", u"a.b"}, {}},
      {"the library key alone", {u""}, {}},
      {"nothing", {}, {}},
      {"cut short beside another kind's",
       {u"", u"a.b", u"a.b\\407", u"a.b\\407\\win32", u"a.b\\407\\win64", u"a.b\\FLAGS",
        u"a.b\\HELPDIR"},
       otherKind},
      {"another kind's alone", otherKind, otherKind},
      {"beside another locale's",
       {u"", u"a.b", u"a.b\\407", u"a.b\\407\\win64", u"a.b\\0", u"a.b\\0\\win64", u"a.b\\FLAGS"},
       {u"", u"a.b", u"a.b\\0", u"a.b\\0\\win64", u"a.b\\FLAGS"}},
      {"beside another version's",
       {u"", u"a.b", u"a.b\\407", u"a.b\\407\\win64", u"1.0", u"1.0\\0", u"1.0\\0\\win64"},
       otherVersion},
  };
  const std::u16string library = u"TypeLib\\" MESSAGES_APP_ID;
  const auto path = [&](const char16_t* below) {
    return *below == 0 ? library : library + u"\\" + below;
  };
  for (const Case& c : cases) {
    testing::ResetAll();
    testing::SetModuleFileName(m_instance, kModulePath);
    testing::AddTypeLibFile(kModulePath, kOddLibrary);
    for (const char16_t* key : c.before) {
      ASSERT_EQ(platform::host::CreateKeyPath(platform::HKEY_CLASSES_ROOT, path(key)), 0);
    }
    EXPECT_EQ(UnregisterModuleTypeLibrary(m_instance), platform::S_OK) << c.what;
    std::vector<std::u16string> expected;
    for (const char16_t* key : c.left) expected.push_back(key);
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return common::CompareNoCase(a, b) < 0; });
    EXPECT_EQ(platform::registry_dump::DumpRegistry(platform::HKEY_CLASSES_ROOT, library).Paths(),
              expected)
        << c.what;
  }
}

TEST_F(TypeLibTest, RemovalStopsAtTheFirstFailingCall) {
  struct Case {
    const char* call;
    std::int32_t code;
    HRESULT status;
  };
  const Case cases[] = {
      {"GetModuleFileNameW", platform::ERROR_ACCESS_DENIED, platform::E_ACCESSDENIED},
      {"LoadTypeLib", kDenied, platform::TYPE_E_CANTLOADLIBRARY},  // no ".tlb" beside it
      {"SysAllocString", 0, platform::E_OUTOFMEMORY},
      {"ITypeLib::GetLibAttr", kDenied, kDenied},
      {"UnRegisterTypeLib", kDenied, kDenied},
  };
  for (const Case& c : cases) {
    testing::ResetAll();
    testing::SetModuleFileName(m_instance, kModulePath);
    testing::AddTypeLibFile(kModulePath, kOddLibrary);
    ASSERT_EQ(RegisterModuleTypeLibrary(m_instance), platform::S_OK);
    testing::ResetCallLog();
    testing::FailCall(c.call, 1, c.code);
    EXPECT_EQ(UnregisterModuleTypeLibrary(m_instance), c.status) << c.call;
    EXPECT_EQ(Registrations().size(), 1u) << c.call;
    const bool reachedRemoval = std::string(c.call) == "UnRegisterTypeLib";
    EXPECT_EQ(testing::CallCount("UnRegisterTypeLib"), reachedRemoval ? 1 : 0) << c.call;
  }
}

}  // namespace
}  // namespace messages
