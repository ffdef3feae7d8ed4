// The class table's steps of registration and removal on statics of a test
// table, on the emulated platform: each class's hook and component
// categories in table order, and the failures of either.
#include "server/tests/registration_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/module.h"
#include "server/registration.h"

namespace messages::registration_tests {
namespace {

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
// Shared by the hooks and the tests; each fixture set-up and each failure case resets it, so no
// event or failing status carries over.
HookState g_hooks;

// Returns every key under HKEY_CLASSES_ROOT\CLSID in snapshot order, cut so that it starts at
// "CLSID\": e.g. "HKEY_CLASSES_ROOT\CLSID\{AAAAAAAA-…}" becomes "CLSID\{AAAAAAAA-…}", the form of
// kClassAKey.
std::vector<std::u16string> ClassKeys() {
  const std::u16string prefix = u"HKEY_CLASSES_ROOT\\CLSID\\";
  std::vector<std::u16string> keys;
  for (const platform::RegistryKey& key : testing::SnapshotRegistry().keys) {
    if (key.path.compare(0, prefix.size(), prefix) == 0)
      keys.push_back(key.path.substr(prefix.size() - 6));
  }
  return keys;
}

// Looks at the registry when called, so the "c" in A's event shows whether its "Implemented
// Categories" key still existed at that moment; a hook with no entry in statuses answers S_OK.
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
// Class B's map callback returns null, so its categories are skipped while its hook still runs.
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
    // The null entry checks that both table walks skip it; m_null shares A's map, so only its
    // GUID_NULL keeps it from registering categories.
    m_entries = {&m_a, nullptr, &m_b, &m_null};
  }
  ClassTable Table() { return {m_entries.data(), m_entries.data() + m_entries.size()}; }

  // Builds the expected CLSID keys of class A in snapshot order: the class key, then each kind's
  // key followed by its category sub-key.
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
  // Only class A reaches the manager's creation: B has no map and the GUID_NULL entry returns
  // before it.
  EXPECT_EQ(testing::CallCount("CoCreateInstance"), 1);
  EXPECT_TRUE(TypeLibRegistered());
  EXPECT_EQ(platform::GetThreadLocale(), kCallerLocale);

  // A value keeps no category key; a foreign category keeps its kind's key.
  const std::u16string a = kClassAKey;
  // The value under "Implemented Categories" must not keep that key; the foreign category under
  // "Required Categories" must keep its key as a sub-key.
  Write({{platform::HKEY_CLASSES_ROOT, a + kImplementedKey, {Sz(u"Note", u"kept?")}},
         {platform::HKEY_CLASSES_ROOT,
          a + kRequiredKey + u"\\{33333333-3333-3333-3333-333333333333}",
          {}}});
  g_hooks.events.clear();
  EXPECT_EQ(statics.module.UnregisterModule(TypeLibraryStep::kInclude), platform::S_OK);
  // No "c" after A: removal deletes A's categories and the emptied "Implemented Categories" key
  // before its hook runs.
  EXPECT_EQ(g_hooks.events, (std::vector<std::string>{"A-", "B-", "N-"}));
  EXPECT_EQ(ClassKeys(), (std::vector<std::u16string>{
                             a, a + kRequiredKey,
                             a + kRequiredKey + u"\\{33333333-3333-3333-3333-333333333333}"}));
  EXPECT_TRUE(TypeLibs().empty());
  const RegistrySnapshot after = testing::SnapshotRegistry();
  // The shared AppID key stays after removal, while the module's own entry under it is gone.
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
  // Registration stops at the first failing step with its status and skips the type library;
  // removal ignores category answers and key-clean-up failures and still reaches the type library.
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
    // Removal cases first register the table so there are categories to remove, then forget the
    // events of that pass.
    if (c.direction == kRemove) {
      ASSERT_EQ(RegisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude),
                platform::S_OK);
      g_hooks.events.clear();
    }
    if (c.failingHook != 0) g_hooks.statuses[c.failingHook] = kDenied;
    if (c.failingCall != nullptr) {
      // RegQueryInfoKeyW and StringFromGUID2 are made to fail with the Win32 code
      // ERROR_ACCESS_DENIED; every other call fails with the HRESULT kDenied.
      const bool hresult = std::string(c.failingCall) != "RegQueryInfoKeyW" &&
                           std::string(c.failingCall) != "StringFromGUID2";
      testing::FailCall(c.failingCall, 1, hresult ? kDenied : platform::ERROR_ACCESS_DENIED);
    }
    // Calls the table steps directly, without the registration script, so only hooks, categories
    // and the type library are exercised.
    const HRESULT status =
        c.direction == kRegister
            ? RegisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude)
            : UnregisterClassTable(statics.serverRecord, TypeLibraryStep::kInclude);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(g_hooks.events, c.events) << c.what;
    // E.g. "sub-keys cannot be counted": the one failing count hits "Required Categories", the
    // first suffix tried, so that key stays while "Implemented Categories" is deleted.
    EXPECT_EQ(ClassKeys(), c.keys) << c.what;
    EXPECT_EQ(TypeLibRegistered(), c.typeLibRegistered) << c.what;
  }
}

}  // namespace
}  // namespace messages::registration_tests
