// The registration sequence on the emulated platform: DllRegisterServer and
// DllUnregisterServer on the process's statics, with the real registration
// script in the emulated module file and a type library beside it in the
// emulation: what they write and remove, the variables the script sees,
// file names too long, and type library registrations that are missing,
// refused or damaged.
#include "server/tests/registration_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry_dump.h"
#include "server/registration.h"

namespace messages::registration_tests {
namespace {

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

// byte 0xE9 is U+00E9), neither with the caller's nor with the user's.
TEST_F(RegistrationTest, TheScriptSeesTheVariablesAndTheSystemsCodePage) {
  const std::string probe =
      "HKCU\r\n{\r\n\tProbe\r\n\t{\r\n"
      "\t\tval Module = s '%MODULE%'\r\n\t\tval Raw = s '%Module_Raw%'\r\n"
      "\t\tval AppId = s '%APPID%'\r\n\t\tval Text = s '\xE9'\r\n\t}\r\n}";
  testing::AddModuleFile(kModulePath, {{u"REGISTRY", u"#101", {probe.begin(), probe.end()}}});
  ASSERT_EQ(DllRegisterServer(), platform::S_OK);
  const RegistrySnapshot registry = testing::SnapshotRegistry();
  const platform::RegistryKey* key = FindKey(registry, u"HKEY_CURRENT_USER\\Probe");
  ASSERT_NE(key, nullptr) << registry.Describe();
  EXPECT_EQ(StringValue(*key, u"Module"), kModulePath);
  EXPECT_EQ(StringValue(*key, u"Raw"), kModulePath);
  EXPECT_EQ(StringValue(*key, u"AppId"), kAppId);
  EXPECT_EQ(StringValue(*key, u"Text"), u"\u00E9");
  EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);
}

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

}  // namespace
}  // namespace messages::registration_tests
