// The registration sequence on the emulated platform: DllRegisterServer and
// DllUnregisterServer on the process's statics, with the real registration
// script in the emulated module file and a type library beside it in the
// emulation; the class table's steps on statics of a test table; and every
// platform call of both sequences failed in turn.
#include "server/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "platform/testing/emulation.h"
#include "platform/testing/fault_loop.h"
#include "registrar/reg_object.h"
#include "resources/registered_names.h"
#include "server/entry_points.h"
#include "server/tests/module_library.h"
#include "server/typelib.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::HKEY;
using platform::HRESULT;
using platform::LCID;
using testing::RegistrySnapshot;

using messages::testing::kModuleLibrary;

// A path with blanks and an apostrophe, as the module may be installed.
constexpr char16_t kModulePath[] = u"C:\\Program Files\\O'Vane Agent\\Messages.dll";
constexpr char16_t kModuleDirectory[] = u"C:\\Program Files\\O'Vane Agent\\";
// The caller's locale differs from the system's default (0x0409 in the
// emulation, ANSI code page 1252), and so does its ANSI code page: UTF-8,
// one the emulation converts, in which a lone byte 0xE9 reads as U+FFFD.
constexpr LCID kCallerLocale = 0x0419;
constexpr platform::UINT kCallerCodePage = 65001;
// The user's default locale differs from both, and so does its ANSI code
// page: US-ASCII, in which the emulation reads byte 0xE9 as "i".
constexpr LCID kUserDefaultLocale = 0x0407;
constexpr platform::UINT kUserDefaultCodePage = 20127;

constexpr ScriptDirection kRegister = ScriptDirection::kRegister;
constexpr ScriptDirection kRemove = ScriptDirection::kRemove;

const HRESULT kDenied = platform::E_ACCESSDENIED;  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
const HRESULT kBufferTooSmall = platform::HRESULT_FROM_WIN32(platform::ERROR_INSUFFICIENT_BUFFER);

constexpr const auto& kSources = messages::registered::kEventSources;
constexpr const char16_t* kLogChain[] = {u"SYSTEM", u"SYSTEM\\CurrentControlSet",
                                         u"SYSTEM\\CurrentControlSet\\Services",
                                         u"SYSTEM\\CurrentControlSet\\Services\\Eventlog",
                                         u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA"};
using messages::registered::kLogKey;

std::vector<std::uint8_t> ScriptBytes() {
  std::ifstream file(MESSAGES_RGS_PATH, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// ---- Registry states, written through the emulation and snapshotted -------

struct ValueContent {
  std::u16string name;
  platform::DWORD type;
  std::vector<std::uint8_t> data;
};
struct KeyContent {
  HKEY root;
  std::u16string path;
  std::vector<ValueContent> values;
};
using RegistryContent = std::vector<KeyContent>;

ValueContent Sz(const std::u16string& name, const std::u16string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  return {name, platform::REG_SZ, {bytes, bytes + (text.size() + 1) * 2}};
}
ValueContent Dword(const std::u16string& name, std::uint32_t number) {
  return {name,
          platform::REG_DWORD,
          {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
           static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

void Write(const RegistryContent& content) {
  for (const KeyContent& key : content) {
    HKEY handle = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0,
                                        platform::KEY_WRITE, nullptr, &handle, nullptr),
              0);
    for (const ValueContent& value : key.values) {
      ASSERT_EQ(platform::RegSetValueExW(handle, value.name.empty() ? nullptr : value.name.c_str(),
                                         0, value.type, value.data.data(),
                                         static_cast<platform::DWORD>(value.data.size())),
                0);
    }
    platform::RegCloseKey(handle);
  }
}

// The snapshot of a registry that holds exactly `content`. Leaves the registry
// empty.
RegistrySnapshot SnapshotOf(const RegistryContent& content) {
  testing::ResetRegistry();
  Write(content);
  RegistrySnapshot snapshot = testing::SnapshotRegistry();
  testing::ResetRegistry();
  return snapshot;
}

RegistryContent AppIdEntries() {
  return {{platform::HKEY_CLASSES_ROOT, messages::registered::kAppIdKey, {Sz(u"", u"Messages")}},
          {platform::HKEY_CLASSES_ROOT,
           u"AppID\\Messages.DLL",
           {Sz(u"AppID", messages::registered::kAppId)}}};
}
RegistryContent LogChain(std::size_t keys) {
  RegistryContent content;
  for (std::size_t i = 0; i < keys; ++i) {
    content.push_back({platform::HKEY_LOCAL_MACHINE, kLogChain[i], {}});
  }
  return content;
}
RegistryContent EventSources(const std::u16string& modulePath) {
  RegistryContent content;
  for (const char16_t* source : kSources) {
    content.push_back({platform::HKEY_LOCAL_MACHINE,
                       std::u16string(kLogKey) + u"\\" + source,
                       {Sz(u"EventMessageFile", modulePath), Dword(u"TypesSupported", 7)}});
  }
  return content;
}
RegistryContent operator+(RegistryContent a, const RegistryContent& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const RegistryContent kAppIdKey = {{platform::HKEY_CLASSES_ROOT, u"AppID", {}}};
// The type library's registration as RegisterTypeLib writes it (the library
// has no help string), and the key that its removal leaves.
RegistryContent TypeLibEntries(const std::u16string& path = kModulePath,
                               const std::u16string& directory = kModuleDirectory) {
  const std::u16string version =
      u"TypeLib\\" + std::u16string(messages::registered::kAppId) + u"\\1.0";
  return {{platform::HKEY_CLASSES_ROOT, version + u"\\FLAGS", {Sz(u"", u"0")}},
          {platform::HKEY_CLASSES_ROOT, version + u"\\0\\win32", {Sz(u"", path)}},
          {platform::HKEY_CLASSES_ROOT, version + u"\\HELPDIR", {Sz(u"", directory)}}};
}
const RegistryContent kTypeLibKey = {{platform::HKEY_CLASSES_ROOT, u"TypeLib", {}}};

// The registry's states: registered and removed, and the script's keys
// alone (registered before the type library, or left after its removal).
struct States {
  RegistrySnapshot empty = SnapshotOf({});
  RegistrySnapshot registered = SnapshotOf(kAppIdKey + AppIdEntries() + LogChain(5) +
                                           EventSources(kModulePath) + TypeLibEntries());
  RegistrySnapshot removed = SnapshotOf(kAppIdKey + LogChain(5) + kTypeLibKey);
  // The script's keys without the type library's registration: registered
  // before it, and removed after it.
  RegistrySnapshot scriptRegistered =
      SnapshotOf(kAppIdKey + AppIdEntries() + LogChain(5) + EventSources(kModulePath));
  RegistrySnapshot typeLibRemoved = SnapshotOf(kAppIdKey + AppIdEntries() + LogChain(5) +
                                               EventSources(kModulePath) + kTypeLibKey);
};

// ---- The fixture: the process's module file with the real script ----------

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Prepare(kModulePath);
    m_before = testing::Held();
  }
  void TearDown() override {
    testing::ClearFaults();
    m_before.keys += m_closesRefused;
    EXPECT_EQ(testing::Held().Difference(m_before), "");
    testing::ResetAll();
  }

  // A fresh emulation: the module file `path` holding the registration
  // script, its type library, the caller's locale.
  static void Prepare(const std::u16string& path) {
    testing::ResetAll();
    testing::SetModuleFileName(platform::ThisModuleInstance(), path);
    testing::AddModuleFile(path, {{u"REGISTRY", u"#101", ScriptBytes()}});
    testing::AddTypeLibFile(path, kModuleLibrary);
    testing::SetAnsiCodePage(kCallerLocale, kCallerCodePage);
    testing::SetDefaultLocales(0x0409, kUserDefaultLocale);
    testing::SetAnsiCodePage(kUserDefaultLocale, kUserDefaultCodePage);
    testing::ResetThreadLocale(kCallerLocale);
  }

  static std::vector<testing::TypeLibRegistration> TypeLibs() {
    return testing::TypeLibRegistrations();
  }
  static bool TypeLibRegistered(const std::u16string& path = kModulePath) {
    const auto registrations = TypeLibs();
    return registrations.size() == 1 && registrations[0].path == path &&
           registrations[0].helpDirectory == kModuleDirectory;
  }

  static inline const States* s_states = nullptr;
  static void SetUpTestSuite() { s_states = new States; }
  static void TearDownTestSuite() {
    delete s_states;
    s_states = nullptr;
  }
  const States& states() const { return *s_states; }

  testing::HeldResources m_before;
  // Handles the platform refused to close: they stay open, and nobody can
  // close them afterwards.
  int m_closesRefused = 0;
};

TEST(EscapeApostrophes, DoublesEveryApostropheWithinTheCapacity) {
  struct Case {
    const char16_t* source;
    std::size_t capacity;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"C:\\O'Vane\\M.dll", 520, u"C:\\O''Vane\\M.dll"},
      {u"''", 520, u"''''"},
      {u"", 520, u""},
      {u"abcdef", 4, u"abc"},
      {u"ab'c", 4, u"ab'"},  // no room for the double: the copy ends
      {u"ab'c", 5, u"ab''"},
      {u"ab'c", 6, u"ab''c"},
      {u"'", 1, u""},
  };
  for (const Case& c : cases) {
    std::u16string buffer(c.capacity + 1, u'#');
    EscapeApostrophes(buffer.data(), c.capacity, c.source);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], u'#');  // nothing written past the capacity
  }
  char16_t untouched = u'#';
  EscapeApostrophes(&untouched, 0, u"abc");
  EXPECT_EQ(untouched, u'#');

  // The longest file name, all apostrophes, still fits the 520-unit buffer.
  const std::u16string longest(259, u'\'');
  std::u16string escaped(520, u'#');
  EscapeApostrophes(escaped.data(), 520, longest.c_str());
  EXPECT_EQ(std::u16string(escaped.c_str()), std::u16string(518, u'\''));
}

// Registration writes exactly the script's keys and registers the type
// library; doing it twice changes nothing; removal leaves the protected keys,
// and removing twice succeeds (the type library is then not registered).
TEST_F(RegistrationTest, RegistersAndRemovesTheModule) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(DllRegisterServer(), platform::S_OK) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().registered)
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibRegistered()) << round;
    EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);
  }
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(DllUnregisterServer(), platform::S_OK) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().removed)
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibs().empty());
    EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);
  }
  // With the empty class table no key under CLSID is touched and no category
  // manager is created.
  EXPECT_EQ(testing::CallCount("CoCreateInstance"), 0);
  // The second removal found the type library not registered and removed
  // what was left of it: nothing.
  EXPECT_EQ(testing::CallCount("StringFromGUID2"), 1);
}

// A source key with values and sub-keys of its own holds only the script's
// two values after registration; a source key that gains a sub-key after
// registration survives removal without them.
TEST_F(RegistrationTest, SourceKeysAreReplacedAndKeptOnlyForForeignSubKeys) {
  const std::u16string wren = std::u16string(kLogKey) + u"\\VTRA Wren";
  Write({{platform::HKEY_LOCAL_MACHINE, wren, {Sz(u"Category", u"x"), Dword(u"Extra", 1)}},
         {platform::HKEY_LOCAL_MACHINE, wren + u"\\Child", {Sz(u"", u"y")}}});
  EXPECT_EQ(DllRegisterServer(), platform::S_OK);
  EXPECT_EQ(testing::SnapshotRegistry(), states().registered)
      << testing::SnapshotRegistry().Describe();

  Write({{platform::HKEY_LOCAL_MACHINE, wren + u"\\Added", {}}});
  EXPECT_EQ(DllUnregisterServer(), platform::S_OK);
  const RegistrySnapshot removed = testing::SnapshotRegistry();
  EXPECT_EQ(removed,
            SnapshotOf(kAppIdKey + LogChain(5) + kTypeLibKey +
                       RegistryContent{{platform::HKEY_LOCAL_MACHINE, wren, {}},
                                       {platform::HKEY_LOCAL_MACHINE, wren + u"\\Added", {}}}))
      << removed.Describe();
}

const testing::RegistryKey* FindKey(const RegistrySnapshot& snapshot, const std::u16string& path) {
  for (const testing::RegistryKey& key : snapshot.keys) {
    if (key.path == path) return &key;
  }
  return nullptr;
}

std::u16string StringValue(const testing::RegistryKey& key, const std::u16string& name) {
  for (const testing::RegistryValue& value : key.values) {
    if (value.name != name || value.type != platform::REG_SZ || value.data.size() < 2) continue;
    return std::u16string(reinterpret_cast<const char16_t*>(value.data.data()),
                          value.data.size() / 2 - 1);
  }
  return u"(missing)";
}

// The script sees "APPID", and "Module" and "Module_Raw" holding the path
// with its apostrophe doubled, which its quoted strings read back as the
// path; and its 8-bit text is read with the system's ANSI code page (1252:
// byte 0xE9 is U+00E9), neither with the caller's nor with the user's.
TEST_F(RegistrationTest, TheScriptSeesTheVariablesAndTheSystemsCodePage) {
  const std::string probe =
      "HKCU\r\n{\r\n\tProbe\r\n\t{\r\n"
      "\t\tval Module = s '%MODULE%'\r\n\t\tval Raw = s '%Module_Raw%'\r\n"
      "\t\tval AppId = s '%APPID%'\r\n\t\tval Text = s '\xE9'\r\n\t}\r\n}";
  testing::AddModuleFile(kModulePath, {{u"REGISTRY", u"#101", {probe.begin(), probe.end()}}});
  ASSERT_EQ(DllRegisterServer(), platform::S_OK);
  const RegistrySnapshot registry = testing::SnapshotRegistry();
  const testing::RegistryKey* key = FindKey(registry, u"HKEY_CURRENT_USER\\Probe");
  ASSERT_NE(key, nullptr) << registry.Describe();
  EXPECT_EQ(StringValue(*key, u"Module"), kModulePath);
  EXPECT_EQ(StringValue(*key, u"Raw"), kModulePath);
  EXPECT_EQ(StringValue(*key, u"AppId"), kAppId);
  EXPECT_EQ(StringValue(*key, u"Text"), u"\u00E9");
  EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);
}

// ---- Overlapping calls -------------------------------------------------------

// The name of the registration lock, as other programs see it.
const std::u16string kRegistrationLock =
    u"Global\\" + std::u16string(messages::registered::kAppId) + u".Registration";

// Runs `entry` on `callers` threads at once; returns their statuses.
std::vector<HRESULT> AtOnce(int callers, HRESULT (*entry)()) {
  std::vector<HRESULT> statuses(static_cast<std::size_t>(callers), platform::E_UNEXPECTED);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < callers) std::this_thread::yield();
      statuses[static_cast<std::size_t>(i)] = entry();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

// Calls on several threads at once run one after the other: each is told
// S_OK and the registry ends as one call leaves it.
TEST_F(RegistrationTest, OverlappingCallsEndInTheStateOfOne) {
  constexpr int kCallers = 8;
  const std::vector<HRESULT> allOk(kCallers, platform::S_OK);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(AtOnce(kCallers, DllRegisterServer), allOk) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().registered)
        << round << "\n"
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibRegistered()) << round;
    EXPECT_EQ(AtOnce(kCallers, DllUnregisterServer), allOk) << round;
    EXPECT_EQ(testing::SnapshotRegistry(), states().removed)
        << round << "\n"
        << testing::SnapshotRegistry().Describe();
    EXPECT_TRUE(TypeLibs().empty()) << round;
  }
}

// While another holds the registration lock, both entry points wait for it
// and touch nothing; a holder that ended without letting go leaves the lock
// to them.
TEST_F(RegistrationTest, EntryPointsWaitForTheRegistrationLock) {
  for (HRESULT (*entry)() : {DllRegisterServer, DllUnregisterServer}) {
    const bool registering = entry == DllRegisterServer;
    if (!registering) ASSERT_EQ(DllRegisterServer(), platform::S_OK);
    const RegistrySnapshot before = testing::SnapshotRegistry();
    platform::HANDLE held =
        platform::CreateMutexW(nullptr, platform::TRUE, kRegistrationLock.c_str());
    ASSERT_NE(held, nullptr);
    HRESULT status = platform::E_UNEXPECTED;
    std::thread caller([&] { status = entry(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::SnapshotRegistry(), before) << registering;
    EXPECT_TRUE(platform::ReleaseMutex(held));
    caller.join();
    EXPECT_EQ(status, platform::S_OK);
    EXPECT_EQ(testing::SnapshotRegistry(), registering ? states().registered : states().removed);

    std::thread([&] {
      ASSERT_EQ(platform::WaitForSingleObject(held, 0), platform::WAIT_OBJECT_0);
    }).join();
    EXPECT_EQ(entry(), platform::S_OK) << registering;
    EXPECT_TRUE(platform::CloseHandle(held));
  }
}

// A file name that fills the 260-unit buffer stops both entry points before
// anything is loaded; 259 units are registered as they are.
TEST_F(RegistrationTest, ModuleFileNamesOf260UnitsOrMoreTouchNothing) {
  const std::u16string directory = u"C:\\" + std::u16string(240, u'd') + u"\\";  // 244 units
  for (std::size_t length : {260u, 261u, 400u}) {
    Prepare(directory + std::u16string(length - directory.size(), u'm'));
    testing::ResetCallLog();
    EXPECT_EQ(DllRegisterServer(), kBufferTooSmall) << length;
    EXPECT_EQ(DllUnregisterServer(), kBufferTooSmall) << length;
    EXPECT_EQ(testing::SnapshotRegistry(), states().empty);
    EXPECT_TRUE(TypeLibs().empty());
    EXPECT_EQ(testing::CallCount("LoadLibraryExW") + testing::CallCount("LoadTypeLib"), 0);
    EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);
  }

  // Registered under a usable name, then asked to go under one too long.
  Prepare(kModulePath);
  ASSERT_EQ(DllRegisterServer(), platform::S_OK);
  testing::SetModuleFileName(platform::ThisModuleInstance(), directory + std::u16string(16, u'm'));
  EXPECT_EQ(DllUnregisterServer(), kBufferTooSmall);
  EXPECT_EQ(testing::SnapshotRegistry(), states().registered);
  EXPECT_TRUE(TypeLibRegistered());

  const std::u16string longest = directory + std::u16string(11, u'm') + u".dll";  // 259 units
  Prepare(longest);
  EXPECT_EQ(DllRegisterServer(), platform::S_OK);
  const RegistrySnapshot registered = testing::SnapshotRegistry();
  const auto typeLibs = TypeLibs();
  EXPECT_EQ(registered, SnapshotOf(kAppIdKey + AppIdEntries() + LogChain(5) +
                                   EventSources(longest) + TypeLibEntries(longest, directory)));
  ASSERT_EQ(typeLibs.size(), 1u);
  EXPECT_EQ(typeLibs[0].path, longest);
  EXPECT_EQ(typeLibs[0].helpDirectory, directory);
}

// A type library registration that is not whole is removed as far as it
// exists, and removal goes on with the script's keys: one that is not
// registered, one whose file is gone, one that the platform calls not
// registered while its key exists. Any other failure to remove it stops
// removal before the script, and the keys stay.
TEST_F(RegistrationTest, TypeLibraryRemovalFailures) {
  struct Case {
    const char* what;
    bool registered;  // the type library's registration exists
    HRESULT answer;   // injected answer of UnRegisterTypeLib; 0: none
    bool keyPresent;  // its registry key exists
    HRESULT status;
  };
  const Case cases[] = {
      {"never registered", false, 0, false, platform::S_OK},
      {"wine's answer for it", false, platform::E_INVALIDARG, false, platform::S_OK},
      {"access denied", true, kDenied, false, kDenied},
      {"the registered file is gone", true, platform::TYPE_E_INVALIDSTATE, false, platform::S_OK},
      {"'not registered' while its key exists", true, platform::TYPE_E_REGISTRYACCESS, true,
       platform::S_OK},
  };
  const char16_t kRegistrationKey[] = u"TypeLib\\" MESSAGES_APP_ID "\\1.0\\0\\win32";
  for (const Case& c : cases) {
    Prepare(kModulePath);
    ASSERT_EQ(DllRegisterServer(), platform::S_OK);
    if (!c.registered) testing::ResetTypeLibRegistrations();
    if (c.keyPresent) Write({{platform::HKEY_CLASSES_ROOT, kRegistrationKey, {}}});
    if (c.answer != 0) testing::FailCall("UnRegisterTypeLib", 1, c.answer);
    EXPECT_EQ(DllUnregisterServer(), c.status) << c.what;
    const RegistrySnapshot after = testing::SnapshotRegistry();
    const RegistrySnapshot* expected =
        platform::SUCCEEDED(c.status) ? &states().removed : &states().registered;
    EXPECT_EQ(after, *expected) << c.what << "\n" << after.Describe();
    EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale) << c.what;
  }
}

// A registration or a removal killed half way leaves the type library's
// registration damaged or half written; removal then ends in what a clean
// removal leaves. Beside the other build's registration (the 64-bit one,
// registered on the same system), that one stays whole.
TEST_F(RegistrationTest, ADamagedTypeLibraryRegistrationIsRemovedAsFarAsItExists) {
  const std::u16string version = u"TypeLib\\" MESSAGES_APP_ID "\\1.0";
  struct Damage {
    const char16_t* key;    // below the version
    const char16_t* value;  // its value to delete (u"": the default one); null: the key
  };
  struct Case {
    const char* what;
    std::vector<Damage> damage;
  };
  const Case cases[] = {
      {"killed inside the type library step, its file not yet named",
       {{u"0\\win32", u""}, {u"FLAGS", nullptr}, {u"HELPDIR", nullptr}}},
      {"killed before FLAGS and HELPDIR", {{u"FLAGS", nullptr}, {u"HELPDIR", nullptr}}},
      {"killed after the file key went", {{u"0\\win32", nullptr}}},
      {"killed after the locale key went", {{u"0", nullptr}}},
      {"killed after the version key went", {{u"", nullptr}}},
  };
  const RegistryContent otherBuild = {
      {platform::HKEY_CLASSES_ROOT, version + u"\\0\\win64", {Sz(u"", u"C:\\x64\\Messages.dll")}},
      {platform::HKEY_CLASSES_ROOT, version + u"\\FLAGS", {Sz(u"", u"0")}},
      {platform::HKEY_CLASSES_ROOT, version + u"\\HELPDIR", {Sz(u"", u"C:\\x64\\")}}};
  for (const Case& c : cases) {
    for (const bool beside : {false, true}) {
      const std::string what = std::string(c.what) + (beside ? ", beside the 64-bit build's" : "");
      const RegistrySnapshot expected = SnapshotOf(kAppIdKey + LogChain(5) + kTypeLibKey +
                                                   (beside ? otherBuild : RegistryContent{}));
      Prepare(kModulePath);
      ASSERT_EQ(DllRegisterServer(), platform::S_OK);
      for (const Damage& damage : c.damage) {
        const std::u16string key = *damage.key == 0 ? version : version + u"\\" + damage.key;
        if (damage.value == nullptr) {
          ASSERT_EQ(platform::registry_dump::DeleteTree(platform::HKEY_CLASSES_ROOT, key), 0);
          continue;
        }
        HKEY handle = nullptr;
        ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_CLASSES_ROOT, key.c_str(), 0,
                                          platform::KEY_WRITE, &handle),
                  0);
        EXPECT_EQ(platform::RegDeleteValueW(handle, *damage.value == 0 ? nullptr : damage.value),
                  0);
        platform::RegCloseKey(handle);
      }
      // The other build registers after the damage, as it would on the same system.
      if (beside) Write(otherBuild);
      EXPECT_EQ(DllUnregisterServer(), platform::S_OK) << what;
      const RegistrySnapshot after = testing::SnapshotRegistry();
      EXPECT_EQ(after, expected) << what << "\n" << after.Describe();
      // A second removal finds nothing more to remove.
      EXPECT_EQ(DllUnregisterServer(), platform::S_OK) << what;
      EXPECT_EQ(testing::SnapshotRegistry(), expected) << what;
    }
  }
}

// ---- The class table, on statics of a test table ---------------------------

constexpr platform::CLSID kClassA = {
    0xAAAAAAAA, 0xAAAA, 0xAAAA, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};
constexpr platform::CLSID kClassB = {
    0xBBBBBBBB, 0xBBBB, 0xBBBB, {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}};
constexpr platform::CATID kImplemented = {
    0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
constexpr platform::CATID kRequired = {
    0x22222222, 0x2222, 0x2222, {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}};
constexpr char16_t kClassAKey[] = u"CLSID\\{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA}";
constexpr char16_t kImplementedKey[] = u"\\Implemented Categories";
constexpr char16_t kRequiredKey[] = u"\\Required Categories";
constexpr char16_t kImplementedId[] = u"\\{11111111-1111-1111-1111-111111111111}";
constexpr char16_t kRequiredId[] = u"\\{22222222-2222-2222-2222-222222222222}";

// The hooks record their calls ("A+", "B-"); class A's hook adds "c" when it
// finds the class's "Implemented Categories" key, which shows whether the
// categories were handled before or after it.
struct HookState {
  std::vector<std::string> events;
  std::map<char, HRESULT> statuses;
};
HookState g_hooks;

std::vector<std::u16string> ClassKeys() {
  const std::u16string prefix = u"HKEY_CLASSES_ROOT\\CLSID\\";
  std::vector<std::u16string> keys;
  for (const testing::RegistryKey& key : testing::SnapshotRegistry().keys) {
    if (key.path.compare(0, prefix.size(), prefix) == 0)
      keys.push_back(key.path.substr(prefix.size() - 6));
  }
  return keys;
}

HRESULT Hook(char name, bool registering) {
  std::string event = std::string(1, name) + (registering ? "+" : "-");
  const std::u16string implemented = std::u16string(kClassAKey) + kImplementedKey;
  for (const std::u16string& key : ClassKeys()) {
    if (name == 'A' && key == implemented) event += "c";
  }
  g_hooks.events.push_back(event);
  auto it = g_hooks.statuses.find(name);
  return it == g_hooks.statuses.end() ? platform::S_OK : it->second;
}
HRESULT HookA(bool registering) { return Hook('A', registering); }
HRESULT HookB(bool registering) { return Hook('B', registering); }
HRESULT HookNull(bool registering) { return Hook('N', registering); }

constexpr CategoryMapEntry kCategoriesOfA[] = {{1, &kImplemented}, {2, &kRequired}, {0, nullptr}};
const CategoryMapEntry* MapOfA() { return kCategoriesOfA; }
const CategoryMapEntry* NoMap() { return nullptr; }

class ClassTableTest : public RegistrationTest {
 protected:
  void SetUp() override {
    RegistrationTest::SetUp();
    g_hooks = HookState();
    m_a.classId = &kClassA;
    m_a.registrationHook = &HookA;
    m_a.categoryMap = &MapOfA;
    m_b.classId = &kClassB;
    m_b.registrationHook = &HookB;
    m_b.categoryMap = &NoMap;
    // GUID_NULL: its categories are skipped, its hook runs.
    m_null.classId = &platform::GUID_NULL;
    m_null.registrationHook = &HookNull;
    m_null.categoryMap = &MapOfA;
    m_entries = {&m_a, nullptr, &m_b, &m_null};
  }
  ClassTable Table() { return {m_entries.data(), m_entries.data() + m_entries.size()}; }

  static std::vector<std::u16string> CategoryKeysOfA(bool implemented, bool required) {
    const std::u16string a = kClassAKey;
    std::vector<std::u16string> keys = {a};
    if (implemented)
      keys.insert(keys.end(), {a + kImplementedKey, a + kImplementedKey + kImplementedId});
    if (required) keys.insert(keys.end(), {a + kRequiredKey, a + kRequiredKey + kRequiredId});
    return keys;
  }

  ClassTableEntry m_a{}, m_b{}, m_null{};
  std::vector<ClassTableEntry*> m_entries;
  bool m_initFailed = false;
};

// Registration runs each hook, then the class's categories, in table order,
// skipping null entries; removal takes the categories away first, deletes
// the category keys left without sub-keys (values do not keep them), then
// runs the hook.
TEST_F(ClassTableTest, HooksAndCategoriesInTableOrder) {
  CModuleStatics statics(platform::ThisModuleInstance(), Table(), m_initFailed, nullptr);
  EXPECT_EQ(statics.module.RegisterModule(TypeLibraryStep::kInclude), platform::S_OK);
  EXPECT_EQ(g_hooks.events, (std::vector<std::string>{"A+", "B+", "N+"}));
  EXPECT_EQ(ClassKeys(), CategoryKeysOfA(true, true));
  EXPECT_EQ(testing::CallCount("CoCreateInstance"), 1);
  EXPECT_TRUE(TypeLibRegistered());
  EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);

  // A value keeps no category key; a foreign category keeps its kind's key.
  const std::u16string a = kClassAKey;
  Write({{platform::HKEY_CLASSES_ROOT, a + kImplementedKey, {Sz(u"Note", u"kept?")}},
         {platform::HKEY_CLASSES_ROOT,
          a + kRequiredKey + u"\\{33333333-3333-3333-3333-333333333333}",
          {}}});
  g_hooks.events.clear();
  EXPECT_EQ(statics.module.UnregisterModule(TypeLibraryStep::kInclude), platform::S_OK);
  EXPECT_EQ(g_hooks.events, (std::vector<std::string>{"A-", "B-", "N-"}));
  EXPECT_EQ(ClassKeys(), (std::vector<std::u16string>{
                             a, a + kRequiredKey,
                             a + kRequiredKey + u"\\{33333333-3333-3333-3333-333333333333}"}));
  EXPECT_TRUE(TypeLibs().empty());
  const RegistrySnapshot after = testing::SnapshotRegistry();
  EXPECT_NE(FindKey(after, u"HKEY_CLASSES_ROOT\\AppID"), nullptr);
  EXPECT_EQ(FindKey(after, u"HKEY_CLASSES_ROOT\\AppID\\Messages.DLL"), nullptr);
}

TEST_F(ClassTableTest, FailuresOfHooksAndCategories) {
  struct Case {
    const char* what;
    ScriptDirection direction;
    const char* failingCall;  // or null
    char failingHook;         // or 0
    HRESULT status;
    std::vector<std::string> events;
    std::vector<std::u16string> keys;  // under CLSID afterwards
    bool typeLibRegistered;
  };
  const Case cases[] = {
      {"hook fails", kRegister, nullptr, 'A', kDenied, {"A+"}, {}, false},
      {"implemented category fails",
       kRegister,
       "ICatRegister::RegisterClassImplCategories",
       0,
       kDenied,
       {"A+"},
       {},
       false},
      {"required category fails",
       kRegister,
       "ICatRegister::RegisterClassReqCategories",
       0,
       kDenied,
       {"A+"},
       CategoryKeysOfA(true, false),
       false},
      {"no category manager",
       kRegister,
       "CoCreateInstance",
       0,
       platform::S_OK,
       {"A+", "B+", "N+"},
       {},
       true},
      {"hook fails on removal", kRemove, nullptr, 'B', kDenied, {"A-", "B-"}, {kClassAKey}, true},
      {"category removal fails",
       kRemove,
       "ICatRegister::UnRegisterClassImplCategories",
       0,
       platform::S_OK,
       {"A-c", "B-", "N-"},
       {kClassAKey, std::u16string(kClassAKey) + kImplementedKey,
        std::u16string(kClassAKey) + kImplementedKey + kImplementedId},
       false},
      {"sub-keys cannot be counted",
       kRemove,
       "RegQueryInfoKeyW",
       0,
       platform::S_OK,
       {"A-", "B-", "N-"},
       {kClassAKey, std::u16string(kClassAKey) + kRequiredKey},
       false},
      {"class id cannot be formatted",
       kRemove,
       "StringFromGUID2",
       0,
       platform::S_OK,
       {"A-c", "B-", "N-"},
       {kClassAKey, std::u16string(kClassAKey) + kImplementedKey,
        std::u16string(kClassAKey) + kRequiredKey},
       false},
  };
  for (const Case& c : cases) {
    Prepare(kModulePath);
    g_hooks = HookState();
    CModuleStatics statics(platform::ThisModuleInstance(), Table(), m_initFailed, nullptr);
    if (c.direction == kRemove) {
      ASSERT_EQ(RegisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude),
                platform::S_OK);
      g_hooks.events.clear();
    }
    if (c.failingHook != 0) g_hooks.statuses[c.failingHook] = kDenied;
    if (c.failingCall != nullptr) {
      const bool hresult = std::string(c.failingCall) != "RegQueryInfoKeyW" &&
                           std::string(c.failingCall) != "StringFromGUID2";
      testing::FailCall(c.failingCall, 1, hresult ? kDenied : platform::ERROR_ACCESS_DENIED);
    }
    const HRESULT status =
        c.direction == kRegister
            ? RegisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude)
            : UnregisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(g_hooks.events, c.events) << c.what;
    EXPECT_EQ(ClassKeys(), c.keys) << c.what;
    EXPECT_EQ(TypeLibRegistered(), c.typeLibRegistered) << c.what;
  }
}

// ---- Every platform call failed in turn -----------------------------------
//
// A clean run's call log lists the calls; each run fails one of them (the
// k-th call of its name) with every code of its row of the fault table
// (platform/testing/fault_loop.h), and what the caller can observe is judged
// there: the status, the registry with the type library's registration,
// what the code holds; the thread locale here. The calls of the registration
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
  static constexpr char kTypeLibraryLine[] = "type library ";
  // The keys of the type library's registration, and the TypeLib key above them.
  static constexpr char kTypeLibraryKeys[] = "[HKEY_CLASSES_ROOT\\TypeLib";

  // The registry with the type library's registrations, as lines.
  static loop::RegistryLines State() {
    loop::RegistryLines lines = loop::LinesOf(testing::SnapshotRegistry().Describe());
    for (const testing::TypeLibRegistration& registration : TypeLibs()) {
      lines.push_back(kTypeLibraryLine + common::Utf16ToUtf8(registration.path) + ", help " +
                      common::Utf16ToUtf8(registration.helpDirectory));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static loop::RegistryLines ScriptKeys(loop::RegistryLines lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                 return line.rfind(kTypeLibraryLine, 0) == 0 ||
                                        line.rfind(kTypeLibraryKeys, 0) == 0;
                               }),
                lines.end());
    return lines;
  }

  // A fresh emulation, for removal with the module registered.
  static void Start(ScriptDirection direction) {
    Prepare(kModulePath);
    if (direction == kRemove) EXPECT_EQ(DllRegisterServer(), platform::S_OK);
  }
  static HRESULT Enter(ScriptDirection direction) {
    return direction == kRegister ? DllRegisterServer() : DllUnregisterServer();
  }

  // The clean run's log, and the states that judge the runs.
  std::vector<std::string> CleanRun(ScriptDirection direction) {
    Start(direction);
    m_states.start = State();
    testing::ResetCallLog();
    EXPECT_EQ(Enter(direction), platform::S_OK);
    const std::vector<std::string> log = testing::CallLog();
    m_states.clean = State();
    if (direction == kRegister) {
      m_states.written = m_states.clean;  // from an empty registry
      Start(kRemove);
      EXPECT_EQ(DllUnregisterServer(), platform::S_OK);
      m_states.undone = {State()};
    }
    return log;
  }

  // What a run must leave beyond the loop's judgement: without the lock
  // nothing is done; a step before the script that fails stops the call
  // before the script runs (in removal, the type library's registration
  // may be gone already).
  enum class Rule { kOutcome, kNothingDone, kNothingDoneOnFailure };

  // One run with `fault`, judged.
  void Check(ScriptDirection direction, const loop::Fault& fault, Rule rule, bool restoresLocale,
             const std::string& label) {
    Start(direction);
    const testing::HeldSince held;
    testing::FailCall(fault.call, fault.nth, fault.code);
    const HRESULT status = Enter(direction);
    testing::ClearFaults();
    const loop::RegistryLines after = State();
    const loop::Direction judged =
        direction == kRegister ? loop::Direction::kRegistration : loop::Direction::kRemoval;
    EXPECT_EQ(fault.JudgeStatus(status), "") << label;
    EXPECT_EQ(m_states.Judge(judged, platform::SUCCEEDED(status), after), "") << label;
    EXPECT_EQ(fault.JudgeHeld(held), "") << label;
    // A handle whose close the platform refused stays open for good.
    m_closesRefused += testing::Held().keys - held.Start().keys;
    if (rule == Rule::kNothingDone) EXPECT_EQ(status, fault.OwnStatus()) << label;
    if (rule == Rule::kNothingDone) EXPECT_EQ(after, m_states.start) << label;
    if (rule == Rule::kNothingDoneOnFailure && platform::FAILED(status)) {
      EXPECT_EQ(ScriptKeys(after), ScriptKeys(m_states.start)) << label;
    }
    // Unless the platform refused to restore it.
    if (!restoresLocale) EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale) << label;
    ++m_outcomes[platform::SUCCEEDED(status) ? "absorbed" : "reported"];
  }

  void Loop(ScriptDirection direction, const std::vector<std::string>& log,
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
    for (const auto& [outcome, count] : m_outcomes) {
      std::printf("%s, failed calls %s: %d\n", direction == kRegister ? "registration" : "removal",
                  outcome.c_str(), count);
    }
  }

  loop::RegistryStates m_states;
  std::map<std::string, int> m_outcomes;
};

TEST_F(FaultLoopTest, RegistrationWithEachCallFailing) {
  const std::vector<std::string> log = CleanRun(kRegister);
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
  Loop(kRegister, log, steps);
}

TEST_F(FaultLoopTest, RemovalWithEachCallFailing) {
  const std::vector<std::string> log = CleanRun(kRemove);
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
  Loop(kRemove, log, steps);
}

}  // namespace
}  // namespace messages
