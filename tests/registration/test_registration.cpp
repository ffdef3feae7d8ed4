// Messages.dll registers and removes itself on the real registry (the 64-bit
// build under wine64, the product under the 32-bit runtime):
// through regsvr32 and through direct calls of its entry points, from a
// directory whose name holds blanks and an apostrophe. The registry is read
// back key by key, value by value, byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/testing/registry_values.h"
#include "platform/win32/testing/test_support.h"
#include "resources/registered_names.h"

namespace platform::registry_dump {
// Values in failure messages: name, type and bytes.
void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << "'" << common::Utf16ToUtf8(value.name) << "' type " << value.type << " bytes";
  for (BYTE b : value.data) *out << ' ' << static_cast<int>(b);
}
}  // namespace platform::registry_dump

namespace {

using namespace platform;
namespace dump = platform::registry_dump;
namespace support = platform::test_support;

using EntryPoint = HRESULT(PLATFORM_STDCALL*)();

using messages::registered::kAppId;
using messages::registered::kAppIdKey;
using messages::registered::kLogKey;
using messages::registered::kModuleAppIdKey;
using messages::registered::kTypeLibKey;
// The type library's file entry names the platform the module was built for:
// win32 for the product (i686), win64 for the 64-bit build.
constexpr const char16_t* kTypeLibPathKey =
    sizeof(void*) == 4 ? u"1.0\\0\\win32" : u"1.0\\0\\win64";

constexpr const auto& kSources = messages::registered::kEventSources;

// The caller's thread locale, which no call may change.
constexpr LCID kCallerLocale = 0x0407;

const HRESULT kBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

using platform::testing::Dword;
using platform::testing::Sz;

std::string Text(const std::u16string& text) { return common::Utf16ToUtf8(text); }

// `actual` holds exactly the keys of `expected`, each with exactly its
// values (names, types, bytes).
void ExpectKeys(const dump::Dump& actual, const std::vector<platform::RegistryKey>& expected,
                const std::string& what) {
  EXPECT_EQ(actual.error, 0) << what;
  EXPECT_EQ(actual.keys.size(), expected.size()) << what << "\n" << actual.Describe();
  for (const platform::RegistryKey& key : expected) {
    const platform::RegistryKey* found = actual.Find(key.path);
    if (found == nullptr) {
      ADD_FAILURE() << what << ": missing key '" << Text(key.path) << "'\n" << actual.Describe();
      continue;
    }
    EXPECT_EQ(found->values, key.values) << what << ": key '" << Text(key.path) << "'\n"
                                         << actual.Describe();
  }
}

std::u16string DefaultText(const dump::Dump& tree, const std::u16string& path) {
  const platform::RegistryKey* key = tree.Find(path);
  if (key == nullptr) return u"(no key)";
  return platform::testing::SzText(*key, u"").value_or(u"(no default value)");
}

std::u16string DirectoryWithSeparator(const std::u16string& path) {
  return path.substr(0, path.find_last_of(u'\\') + 1);
}

// ---- What the registry holds -------------------------------------------------

// The AppID entries and the event log with its twenty sources, each naming
// `modulePath` as its message file; `extraLogKeys` are further keys expected
// below the log key.
void ExpectScriptKeys(const std::u16string& modulePath, const std::string& what) {
  EXPECT_TRUE(dump::KeyExists(HKEY_CLASSES_ROOT, u"AppID")) << what;
  ExpectKeys(dump::DumpRegistry(HKEY_CLASSES_ROOT, kAppIdKey), {{u"", {Sz(u"", u"Messages")}}},
             what + ", AppID key");
  ExpectKeys(dump::DumpRegistry(HKEY_CLASSES_ROOT, kModuleAppIdKey),
             {{u"", {Sz(u"AppID", kAppId)}}}, what + ", Messages.DLL key");
  std::vector<platform::RegistryKey> log = {{u"", {}}};
  for (const char16_t* source : kSources) {
    log.push_back({source, {Sz(u"EventMessageFile", modulePath), Dword(u"TypesSupported", 7)}});
  }
  ExpectKeys(dump::DumpRegistry(HKEY_LOCAL_MACHINE, kLogKey), log, what + ", event log");
}

// The type library's registration: version 1.0, the file registered and its
// directory as help directory.
void ExpectTypeLibRegistered(const std::u16string& file, const std::string& what) {
  const dump::Dump tree = dump::DumpRegistry(HKEY_CLASSES_ROOT, kTypeLibKey);
  ASSERT_EQ(tree.error, 0) << what;
  EXPECT_EQ(DefaultText(tree, u"1.0"), u"VTRA Agent Messages 1.0 Type Library") << what;
  EXPECT_EQ(DefaultText(tree, kTypeLibPathKey), file) << what << "\n" << tree.Describe();
  EXPECT_EQ(DefaultText(tree, u"1.0\\HELPDIR"), DirectoryWithSeparator(file)) << what;
  for (const std::u16string& path : tree.Paths()) {
    EXPECT_TRUE(path.empty() || path.compare(0, 3, u"1.0") == 0) << Text(path);
  }
}

void ExpectRegistered(const std::u16string& modulePath, const std::u16string& typeLibFile,
                      const std::string& what) {
  ExpectScriptKeys(modulePath, what);
  ExpectTypeLibRegistered(typeLibFile, what);
}

// Removal leaves HKCR\AppID, the log key (empty) and `keptSources`: sources
// that had gained sub-keys, without the script's values.
void ExpectRemoved(const std::string& what, const std::vector<platform::RegistryKey>& kept = {}) {
  EXPECT_TRUE(dump::KeyExists(HKEY_CLASSES_ROOT, u"AppID")) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kAppIdKey)) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kModuleAppIdKey)) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey)) << what;
  std::vector<platform::RegistryKey> log = {{u"", {}}};
  log.insert(log.end(), kept.begin(), kept.end());
  ExpectKeys(dump::DumpRegistry(HKEY_LOCAL_MACHINE, kLogKey), log, what + ", event log");
}

void ExpectUntouched(const std::string& what) {
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kAppIdKey)) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kModuleAppIdKey)) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_LOCAL_MACHINE, kLogKey)) << what;
  EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey)) << what;
}

// The registry views a program can read: its own, and on a 64-bit system the
// 64-bit one, where 64-bit readers (the event viewer, installers) look.
enum class View : REGSAM { Own = 0, Native64 = KEY_WOW64_64KEY };

dump::Dump DumpIn(View view, HKEY root, const std::u16string& path) {
  if (view == View::Own) return dump::DumpRegistry(root, path);
  HKEY key = nullptr;
  const LONG error =
      RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | static_cast<REGSAM>(view), &key);
  if (error != 0) return {error, {}};
  dump::Dump tree = dump::DumpRegistry(key, u"");
  RegCloseKey(key);
  return tree;
}

// Everything the module's registration touches, for comparing two states.
std::vector<dump::Dump> Everything(View view = View::Own) {
  return {DumpIn(view, HKEY_CLASSES_ROOT, kAppIdKey),
          DumpIn(view, HKEY_CLASSES_ROOT, kModuleAppIdKey),
          DumpIn(view, HKEY_LOCAL_MACHINE, kLogKey), DumpIn(view, HKEY_CLASSES_ROOT, kTypeLibKey)};
}

void CleanRegistry() {
  dump::DeleteTree(HKEY_CLASSES_ROOT, kAppIdKey);
  dump::DeleteTree(HKEY_CLASSES_ROOT, kModuleAppIdKey);
  dump::DeleteTree(HKEY_LOCAL_MACHINE, kLogKey);
  dump::DeleteTree(HKEY_CLASSES_ROOT, kTypeLibKey);
}

void CreateKey(HKEY root, const std::u16string& path,
               const std::vector<platform::RegistryValue>& values) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr),
            0)
      << Text(path);
  for (const platform::RegistryValue& value : values) {
    EXPECT_EQ(RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                             value.data.data(), static_cast<DWORD>(value.data.size())),
              0);
  }
  RegCloseKey(key);
}

// ---- The module, loaded from its installation directory ----------------------

// Calls the entry points of a loaded copy of the module, each under the
// caller's locale, and checks that the locale is the same afterwards.
class LoadedModule {
 public:
  explicit LoadedModule(const std::u16string& path) : m_library(path) {}
  bool loaded() const { return m_library.loaded(); }
  DWORD error() const { return m_library.error(); }
  HRESULT Register() { return Call("DllRegisterServer"); }
  HRESULT Unregister() { return Call("DllUnregisterServer"); }
  // The entry point itself, for calls from other threads.
  EntryPoint Entry(const char* name) const { return m_library.Get<EntryPoint>(name); }

 private:
  HRESULT Call(const char* name) {
    const auto entry = m_library.Get<EntryPoint>(name);
    if (entry == nullptr) {
      ADD_FAILURE() << "no export " << name;
      return E_FAIL;
    }
    EXPECT_TRUE(SetThreadLocale(kCallerLocale));
    const HRESULT status = entry();
    EXPECT_EQ(GetThreadLocale(), kCallerLocale) << name;
    return status;
  }

  support::Library m_library;
};

// Runs `call` for callers 0 to `callers` - 1 on as many threads, released
// together; returns their results.
template <typename Result, typename Call>
std::vector<Result> AtOnce(int callers, Call call) {
  std::vector<Result> results(static_cast<std::size_t>(callers));
  std::atomic<int> ready{0};
  std::vector<support::Thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < callers) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] = call(i);
    });
  }
  for (support::Thread& thread : threads) thread.Join();
  return results;
}

// The mutex that registration and removal hold, as other programs name it.
const std::u16string kRegistrationLock = u"Global\\" + std::u16string(kAppId) + u".Registration";

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CleanRegistry();
    support::RemoveDirectoryTree(m_directory);
    ASSERT_EQ(support::CreateDirectoryPath(m_directory), 0u) << Text(m_directory);
    Install(u"" MESSAGES_DLL_PATH);
  }
  void TearDown() override {
    CleanRegistry();
    EXPECT_EQ(support::RemoveDirectoryTree(m_directory), 0u);
  }

  void Install(const std::u16string& build) {
    ASSERT_EQ(support::CopyFilePath(build, m_module), 0u) << Text(build);
  }

  HRESULT Regsvr32(const std::u16string& options, const std::u16string& module) {
    const support::ProcessResult result =
        support::RunProcess(u"\"" + support::SystemDirectory() + u"\\regsvr32.exe\" " + options +
                            u" \"" + module + u"\"");
    EXPECT_TRUE(result.started && result.finished) << result.error;
    return static_cast<HRESULT>(result.exitCode);
  }

  // A directory name with blanks and an apostrophe.
  const std::u16string m_directory = support::TempPath(u"VTRA O'Vane Agent 3.0");
  const std::u16string m_module = m_directory + u"\\Messages.dll";
};

TEST_F(RegistrationTest, Regsvr32RegistersAndRemovesTheModule) {
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(Regsvr32(u"/s", m_module), 0) << round;
    ExpectRegistered(m_module, m_module, "regsvr32 /s, round " + std::to_string(round));
  }
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(Regsvr32(u"/u /s", m_module), 0) << round;
    ExpectRemoved("regsvr32 /u /s, round " + std::to_string(round));
  }
}

// Registering twice equals registering once; removing twice succeeds both
// times with the same result; the caller's thread locale is kept by every
// call.
TEST_F(RegistrationTest, DirectCallsRegisterAndRemoveTheModule) {
  LoadedModule module(m_module);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_EQ(module.Register(), S_OK);
  ExpectRegistered(m_module, m_module, "registered once");
  const std::vector<dump::Dump> once = Everything();
  EXPECT_EQ(module.Register(), S_OK);
  EXPECT_EQ(Everything(), once);

  EXPECT_EQ(module.Unregister(), S_OK);
  ExpectRemoved("removed once");
  const std::vector<dump::Dump> removed = Everything();
  EXPECT_EQ(module.Unregister(), S_OK);
  EXPECT_EQ(Everything(), removed);
}

// A source key that held values and sub-keys of its own holds only the
// script's two values after registration; one that gains a sub-key after
// registration survives removal without them.
TEST_F(RegistrationTest, SourceKeysAreReplacedAndKeptOnlyForTheirOwnSubKeys) {
  const std::u16string wren = std::u16string(kLogKey) + u"\\VTRA Wren";
  CreateKey(HKEY_LOCAL_MACHINE, wren, {Sz(u"CategoryCount", u"3"), Dword(u"Extra", 1)});
  CreateKey(HKEY_LOCAL_MACHINE, wren + u"\\Child\\Grandchild", {Sz(u"", u"deep")});

  LoadedModule module(m_module);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_EQ(module.Register(), S_OK);
  ExpectRegistered(m_module, m_module, "registered over a prepared source");

  const std::u16string heron = std::u16string(kLogKey) + u"\\VTRA Heron";
  CreateKey(HKEY_LOCAL_MACHINE, heron + u"\\Added", {Sz(u"Note", u"kept")});
  EXPECT_EQ(module.Unregister(), S_OK);
  ExpectRemoved("removed with a foreign sub-key",
                {{u"VTRA Heron", {}}, {u"VTRA Heron\\Added", {Sz(u"Note", u"kept")}}});
}

// A module whose path fills the 260-unit buffer refuses both entry points
// and touches nothing, whether or not the module is registered.
TEST_F(RegistrationTest, AModulePathOf260UnitsOrMoreTouchesNothing) {
  std::u16string directory = m_directory + u"\\";
  directory += std::u16string(246 - directory.size(), u'd');
  ASSERT_EQ(support::CreateDirectoryPath(directory), 0u);
  for (std::size_t length : {260u, 300u}) {
    const std::u16string longModule =
        directory + u"\\" + std::u16string(length - directory.size() - 1 - 4, u'm') + u".dll";
    ASSERT_EQ(longModule.size(), length);
    ASSERT_EQ(support::CopyFilePath(u"" MESSAGES_DLL_PATH, longModule), 0u);
    {
      LoadedModule module(longModule);
      ASSERT_TRUE(module.loaded()) << module.error();
      EXPECT_EQ(module.Register(), kBufferTooSmall) << length;
      EXPECT_EQ(module.Unregister(), kBufferTooSmall) << length;
      ExpectUntouched("path of " + std::to_string(length) + " units");

      // Registered from its usual place, it stays registered.
      LoadedModule installed(m_module);
      ASSERT_EQ(installed.Register(), S_OK);
      EXPECT_EQ(module.Unregister(), kBufferTooSmall) << length;
      ExpectRegistered(m_module, m_module, "registered, then removal from a long path");
      EXPECT_EQ(installed.Unregister(), S_OK);
    }
    CleanRegistry();
    EXPECT_NE(Regsvr32(u"/s", longModule), 0) << length;
    ExpectUntouched("regsvr32 with a path of " + std::to_string(length) + " units");
  }
}

// A registration or a removal killed half way leaves the type library's
// registration damaged or half written, which the platform refuses to
// remove (a file key without its file: TYPE_E_INVALIDSTATE) or calls not
// registered. Removal takes what exists of it as the platform takes a whole
// one, runs the script, and ends in what a clean removal leaves; beside the
// other build's registration on the same system, that one stays whole. The
// first two are reproduced with regsvr32 as a user meets them.
TEST_F(RegistrationTest, ADamagedTypeLibraryRegistrationIsRemovedAsFarAsItExists) {
  const std::u16string version = std::u16string(kTypeLibKey) + u"\\1.0";
  const std::u16string fileKey = std::u16string(kTypeLibKey) + u"\\" + kTypeLibPathKey;
  const std::u16string otherFileKey = sizeof(void*) == 4 ? u"1.0\\0\\win64" : u"1.0\\0\\win32";
  const std::u16string otherFile = u"C:\\Other Build\\Messages.dll";
  struct Case {
    const char* what;
    std::vector<const char16_t*> deletedKeys;  // below the version; u"": the version itself
    bool fileValueDeleted;
    const char16_t* fileNamed;  // the file key names this file instead, when not null
    bool throughRegsvr32;
  };
  const Case cases[] = {
      {"killed inside the type library step", {u"FLAGS", u"HELPDIR"}, true, nullptr, true},
      {"killed after the version key went", {u""}, false, nullptr, true},
      {"killed before FLAGS and HELPDIR", {u"FLAGS", u"HELPDIR"}, false, nullptr, false},
      {"killed after the file key went", {kTypeLibPathKey + 4}, false, nullptr, false},
      {"killed after the locale key went", {u"0"}, false, nullptr, false},
      {"the registered file is gone", {}, false, u"C:\\Gone\\Messages.dll", false},
  };
  for (const Case& c : cases) {
    for (const bool beside : {false, true}) {
      if (c.throughRegsvr32 && beside) continue;
      const std::string what = std::string(c.what) + (beside ? ", beside the other build's" : "");
      CleanRegistry();
      LoadedModule module(m_module);
      ASSERT_TRUE(module.loaded()) << module.error();
      if (c.throughRegsvr32) {
        ASSERT_EQ(Regsvr32(u"/s", m_module), 0) << what;
      } else {
        ASSERT_EQ(module.Register(), S_OK) << what;
      }
      for (const char16_t* key : c.deletedKeys) {
        ASSERT_EQ(dump::DeleteTree(HKEY_CLASSES_ROOT, *key == 0 ? version : version + u"\\" + key),
                  0)
            << what;
      }
      if (c.fileValueDeleted) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, fileKey.c_str(), 0, KEY_WRITE, &key), 0);
        EXPECT_EQ(RegDeleteValueW(key, nullptr), 0);
        RegCloseKey(key);
      }
      if (c.fileNamed != nullptr) CreateKey(HKEY_CLASSES_ROOT, fileKey, {Sz(u"", c.fileNamed)});
      // The other build registers after the damage, as it would on the same system.
      if (beside) {
        CreateKey(HKEY_CLASSES_ROOT, std::u16string(kTypeLibKey) + u"\\" + otherFileKey,
                  {Sz(u"", otherFile)});
        CreateKey(HKEY_CLASSES_ROOT, version + u"\\FLAGS", {Sz(u"", u"8")});
        CreateKey(HKEY_CLASSES_ROOT, version + u"\\HELPDIR", {Sz(u"", u"C:\\Other Build\\")});
      }
      for (int round = 1; round <= 2; ++round) {
        if (c.throughRegsvr32) {
          EXPECT_EQ(Regsvr32(u"/u /s", m_module), 0) << what;
        } else {
          EXPECT_EQ(module.Unregister(), S_OK) << what;
        }
        if (!beside) {
          ExpectRemoved(what + ", removal " + std::to_string(round));
          continue;
        }
        EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kAppIdKey)) << what;
        const dump::Dump left = dump::DumpRegistry(HKEY_CLASSES_ROOT, kTypeLibKey);
        EXPECT_EQ(left.Paths(), (std::vector<std::u16string>{u"", u"1.0", u"1.0\\0", otherFileKey,
                                                             u"1.0\\FLAGS", u"1.0\\HELPDIR"}))
            << what << "\n"
            << left.Describe();
        EXPECT_EQ(DefaultText(left, otherFileKey), otherFile) << what;
      }
    }
  }
}

// A type library that is not registered is nothing to remove: the script's
// keys are removed all the same.
TEST_F(RegistrationTest, ATypeLibraryThatIsNotRegisteredIsNothingToRemove) {
  LoadedModule module(m_module);
  ASSERT_TRUE(module.loaded()) << module.error();
  ASSERT_EQ(module.Register(), S_OK);
  ASSERT_EQ(dump::DeleteTree(HKEY_CLASSES_ROOT, kTypeLibKey), 0);
  EXPECT_EQ(module.Unregister(), S_OK);
  ExpectRemoved("removed without a type library registration");
}

// A module that carries no type library of its own registers Messages.tlb
// from beside it; without that file, the type library step fails after the
// script's keys are written, and removal stops before the script.
TEST_F(RegistrationTest, AModuleWithoutItsOwnTypeLibraryRegistersTheTlbBesideIt) {
  Install(u"" MESSAGES_NO_TYPELIB_DLL_PATH);
  const std::u16string tlb = m_directory + u"\\Messages.tlb";
  ASSERT_EQ(support::CopyFilePath(u"" MESSAGES_TLB_PATH, tlb), 0u);
  {
    LoadedModule module(m_module);
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.Register(), S_OK);
    ExpectRegistered(m_module, tlb, "registered with the .tlb file");
    EXPECT_EQ(module.Unregister(), S_OK);
    ExpectRemoved("removed with the .tlb file");

    ASSERT_EQ(support::DeleteFilePath(tlb), 0u);
    const HRESULT failure = module.Register();
    EXPECT_TRUE(FAILED(failure)) << std::hex << failure;
    ExpectScriptKeys(m_module, "registered without any type library");
    EXPECT_FALSE(dump::KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
    EXPECT_EQ(module.Unregister(), failure);
    ExpectScriptKeys(m_module, "removal without any type library");

    ASSERT_EQ(support::CopyFilePath(u"" MESSAGES_TLB_PATH, tlb), 0u);
    EXPECT_EQ(module.Unregister(), S_OK);
    ExpectRemoved("removed once the .tlb file is back");
  }
}

// The product on a 64-bit system (WoW64): this 32-bit program and the 32-bit
// regsvr32 it starts run beside 64-bit ones. The script's keys are not
// redirected: the event log and both AppID keys are where 64-bit readers look,
// and the type library is registered only for win32. Runs only in a 64-bit
// prefix; elsewhere there is no second view.
TEST_F(RegistrationTest, OnA64BitSystemEveryReaderSeesTheSameRegistration) {
  if (!support::RunsUnderWow64()) GTEST_SKIP() << "not a 32-bit program on a 64-bit system";
  EXPECT_EQ(Regsvr32(u"/s", m_module), 0);
  ExpectRegistered(m_module, m_module, "registered under WoW64");
  const std::vector<dump::Dump> own = Everything();
  EXPECT_EQ(Everything(View::Native64), own);
  const std::u16string win64Entry = std::u16string(kTypeLibKey) + u"\\1.0\\0\\win64";
  EXPECT_EQ(DumpIn(View::Native64, HKEY_CLASSES_ROOT, win64Entry).error, ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(Regsvr32(u"/u /s", m_module), 0);
  ExpectRemoved("removed under WoW64");
  EXPECT_EQ(Everything(View::Native64), Everything());
}

// ---- Overlapping calls ---------------------------------------------------------
//
// Callers that register or remove the module at the same time, as parallel
// installer actions or deployment scripts do, run one after the other: every
// caller is told S_OK, and the registry ends exactly as one call leaves it.

constexpr int kThreadCallers = 8;
constexpr int kThreadRounds = 3;
// Each process start costs most under the 32-bit runtime; a few suffice.
constexpr int kProcessCallers = 4;
constexpr int kProcessRounds = 2;

TEST_F(RegistrationTest, CallsOnManyThreadsAtOnceEndInTheStateOfOne) {
  LoadedModule module(m_module);
  ASSERT_TRUE(module.loaded()) << module.error();
  for (int round = 1; round <= kThreadRounds; ++round) {
    const std::string what = " on threads, round " + std::to_string(round);
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
      const EntryPoint entry = module.Entry(name);
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(AtOnce<HRESULT>(kThreadCallers, [entry](int) { return entry(); }),
                std::vector<HRESULT>(kThreadCallers, S_OK))
          << name << what;
      if (std::string(name) == "DllRegisterServer") {
        ExpectRegistered(m_module, m_module, "registered" + what);
      } else {
        ExpectRemoved("removed" + what);
      }
    }
  }
}

TEST_F(RegistrationTest, Regsvr32RunsAtOnceEndInTheStateOfOne) {
  for (int round = 1; round <= kProcessRounds; ++round) {
    const std::string what = " by processes, round " + std::to_string(round);
    for (const std::u16string options : {u"/s", u"/u /s"}) {
      EXPECT_EQ(AtOnce<HRESULT>(kProcessCallers, [&](int) { return Regsvr32(options, m_module); }),
                std::vector<HRESULT>(kProcessCallers, S_OK))
          << Text(options) << what;
      if (options == u"/s") {
        ExpectRegistered(m_module, m_module, "registered" + what);
      } else {
        ExpectRemoved("removed" + what);
      }
    }
  }
}

// While another program holds the registration lock, both entry points wait
// and touch nothing; a holder that ended without letting go (a crashed
// registration) leaves the lock to them.
TEST_F(RegistrationTest, EntryPointsWaitForTheRegistrationLock) {
  LoadedModule module(m_module);
  ASSERT_TRUE(module.loaded()) << module.error();
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
    const EntryPoint entry = module.Entry(name);
    ASSERT_NE(entry, nullptr) << name;
    const std::vector<dump::Dump> before = Everything();
    HANDLE held = CreateMutexW(nullptr, TRUE, kRegistrationLock.c_str());
    ASSERT_NE(held, nullptr);
    HRESULT status = E_UNEXPECTED;
    support::Thread caller([&] { status = entry(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Everything(), before) << name << " did not wait";
    EXPECT_TRUE(ReleaseMutex(held));
    caller.Join();
    EXPECT_EQ(status, S_OK) << name;
    if (std::string(name) == "DllRegisterServer") {
      ExpectRegistered(m_module, m_module, "registered after the wait");
    } else {
      ExpectRemoved("removed after the wait");
    }

    support::Thread([&] { EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0); }).Join();
    EXPECT_EQ(entry(), S_OK) << name << " after the lock was abandoned";
    EXPECT_TRUE(CloseHandle(held));
  }
}

}  // namespace
