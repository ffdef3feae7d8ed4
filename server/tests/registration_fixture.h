// The registration tests' common ground on the emulated platform: the
// module file with the real registration script and a type library beside
// it, the caller's locales, registry contents written through the platform
// and snapshotted, the states that registration and removal leave, and the
// fixture that prepares the module and checks for leaks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "platform/testing/registry_values.h"
#include "registrar/script_direction.h"
#include "resources/registered_names.h"
#include "server/entry_points.h"
#include "server/registration.h"
#include "server/tests/module_library.h"

namespace messages::registration_tests {

namespace testing = platform::testing;
using platform::HKEY;
using platform::HRESULT;
using platform::LCID;
using testing::RegistrySnapshot;

using messages::testing::kModuleLibrary;

// A path with blanks and an apostrophe, as the module may be installed.
inline constexpr char16_t kModulePath[] = u"C:\\Program Files\\O'Vane Agent\\Messages.dll";
inline constexpr char16_t kModuleDirectory[] = u"C:\\Program Files\\O'Vane Agent\\";
// The caller's locale differs from the system's default (0x0409 in the
// emulation, ANSI code page 1252), and so does its ANSI code page: UTF-8,
// one the emulation converts, in which a lone byte 0xE9 reads as U+FFFD.
inline constexpr LCID kCallerLocale = 0x0419;
inline constexpr platform::UINT kCallerCodePage = 65001;
// The user's default locale differs from both, and so does its ANSI code
// page: US-ASCII, in which the emulation reads byte 0xE9 as "i".
inline constexpr LCID kUserDefaultLocale = 0x0407;
inline constexpr platform::UINT kUserDefaultCodePage = 20127;

inline constexpr ScriptDirection kRegister = ScriptDirection::kRegister;
inline constexpr ScriptDirection kRemove = ScriptDirection::kRemove;

inline const HRESULT kDenied = platform::E_ACCESSDENIED;  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
inline const HRESULT kBufferTooSmall =
    platform::HRESULT_FROM_WIN32(platform::ERROR_INSUFFICIENT_BUFFER);

inline constexpr const auto& kSources = messages::registered::kEventSources;
inline constexpr const char16_t* kLogChain[] = {
    u"SYSTEM", u"SYSTEM\\CurrentControlSet", u"SYSTEM\\CurrentControlSet\\Services",
    u"SYSTEM\\CurrentControlSet\\Services\\Eventlog",
    u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA"};
using messages::registered::kLogKey;

inline std::vector<std::uint8_t> ScriptBytes() {
  std::ifstream file(MESSAGES_RGS_PATH, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// ---- Registry states, written through the emulation and snapshotted -------

struct KeyContent {
  HKEY root;
  std::u16string path;
  std::vector<platform::RegistryValue> values;
};
using RegistryContent = std::vector<KeyContent>;

using testing::Dword;
using testing::Sz;

inline void Write(const RegistryContent& content) {
  for (const KeyContent& key : content) {
    HKEY handle = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0,
                                        platform::KEY_WRITE, nullptr, &handle, nullptr),
              0);
    for (const platform::RegistryValue& value : key.values) {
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
inline RegistrySnapshot SnapshotOf(const RegistryContent& content) {
  testing::ResetRegistry();
  Write(content);
  RegistrySnapshot snapshot = testing::SnapshotRegistry();
  testing::ResetRegistry();
  return snapshot;
}

inline RegistryContent AppIdEntries() {
  return {{platform::HKEY_CLASSES_ROOT, messages::registered::kAppIdKey, {Sz(u"", u"Messages")}},
          {platform::HKEY_CLASSES_ROOT,
           u"AppID\\Messages.DLL",
           {Sz(u"AppID", messages::registered::kAppId)}}};
}
inline RegistryContent LogChain(std::size_t keys) {
  RegistryContent content;
  for (std::size_t i = 0; i < keys; ++i) {
    content.push_back({platform::HKEY_LOCAL_MACHINE, kLogChain[i], {}});
  }
  return content;
}
inline RegistryContent EventSources(const std::u16string& modulePath) {
  RegistryContent content;
  for (const char16_t* source : kSources) {
    content.push_back({platform::HKEY_LOCAL_MACHINE,
                       std::u16string(kLogKey) + u"\\" + source,
                       {Sz(u"EventMessageFile", modulePath), Dword(u"TypesSupported", 7)}});
  }
  return content;
}
inline RegistryContent operator+(RegistryContent a, const RegistryContent& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline const RegistryContent kAppIdKey = {{platform::HKEY_CLASSES_ROOT, u"AppID", {}}};
// The type library's registration as RegisterTypeLib writes it (the library
// has no help string), and the key that its removal leaves.
inline RegistryContent TypeLibEntries(const std::u16string& path = kModulePath,
                                      const std::u16string& directory = kModuleDirectory) {
  const std::u16string version =
      u"TypeLib\\" + std::u16string(messages::registered::kAppId) + u"\\1.0";
  return {{platform::HKEY_CLASSES_ROOT, version + u"\\FLAGS", {Sz(u"", u"0")}},
          {platform::HKEY_CLASSES_ROOT, version + u"\\0\\win32", {Sz(u"", path)}},
          {platform::HKEY_CLASSES_ROOT, version + u"\\HELPDIR", {Sz(u"", directory)}}};
}
inline const RegistryContent kTypeLibKey = {{platform::HKEY_CLASSES_ROOT, u"TypeLib", {}}};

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

class RegistrationTest : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    Prepare(kModulePath);
    m_held.Restart();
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
};

inline const platform::RegistryKey* FindKey(const RegistrySnapshot& snapshot,
                                            const std::u16string& path) {
  for (const platform::RegistryKey& key : snapshot.keys) {
    if (key.path == path) return &key;
  }
  return nullptr;
}

inline std::u16string StringValue(const platform::RegistryKey& key, const std::u16string& name) {
  return testing::SzText(key, name).value_or(u"(missing)");
}

}  // namespace messages::registration_tests
