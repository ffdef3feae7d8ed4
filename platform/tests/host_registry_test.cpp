// The emulated registry's test controls: snapshots, denied paths, resets and
// the open-handle counter.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace platform {
namespace {

class HostRegistry : public testing::LeakCheckedTest {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function returning a
  // value; a failed create returns null.
  static HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
};

TEST_F(HostRegistry, ASnapshotHoldsEveryKeyAndValueInOrder) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Zeta");
  const char16_t text[] = u"v";
  // 4 bytes cover the 'v' unit and its terminator, stored as 76 00 00 00.
  ASSERT_EQ(RegSetValueExW(key, u"b", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4),
            ERROR_SUCCESS);
  // Size 1 stores only the first byte of the text.
  ASSERT_EQ(RegSetValueExW(key, u"A", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text), 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The lower-case "software" reaches the existing Software key, which keeps its stored case in
  // the snapshot.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"software\\alpha"));

  const testing::RegistrySnapshot snapshot = testing::SnapshotRegistry();
  std::vector<std::u16string> paths;
  for (const auto& k : snapshot.keys) paths.push_back(k.path);
  // Paths come in order ignoring case, so alpha sorts before Zeta, and the Zeta key is entry 7.
  EXPECT_EQ(paths,
            (std::vector<std::u16string>{
                u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_CONFIG", u"HKEY_CURRENT_USER",
                u"HKEY_DYN_DATA", u"HKEY_LOCAL_MACHINE", u"HKEY_LOCAL_MACHINE\\Software",
                u"HKEY_LOCAL_MACHINE\\Software\\alpha", u"HKEY_LOCAL_MACHINE\\Software\\Zeta",
                u"HKEY_PERFORMANCE_DATA", u"HKEY_USERS"}));
  const auto& zeta = snapshot.keys[7];
  ASSERT_EQ(zeta.values.size(), 2u);
  // Value names also sort ignoring case: A comes before b.
  EXPECT_EQ(zeta.values[0].name, u"A");
  EXPECT_EQ(zeta.values[1].name, u"b");
  EXPECT_EQ(zeta.values[1].data, (std::vector<std::uint8_t>{'v', 0, 0, 0}));
  EXPECT_NE(snapshot.Describe().find("\"b\" REG_SZ [76 00 00 00]"), std::string::npos)
      << snapshot.Describe();

  testing::ResetRegistry();
  EXPECT_NE(testing::SnapshotRegistry(), snapshot);
  // A reset removes every key but the seven roots and makes the snapshot differ.
  EXPECT_EQ(testing::SnapshotRegistry().keys.size(), 7u);  // the predefined roots
}

TEST_F(HostRegistry, ADeniedPathRefusesTheDeniedAccessOnly) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded"));
  // The rule's path matches ignoring case. Any open, create or delete asking for write access is
  // refused, while read alone is granted.
  testing::DenyAccess(HKEY_LOCAL_MACHINE, u"system\\guarded", KEY_WRITE);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded", 0, KEY_READ | KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // A reading rule leaves opening for writing alone.
  testing::DenyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM", KEY_READ);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The root itself, as an empty path.
  testing::DenyAccess(HKEY_CURRENT_USER, u"", KEY_SET_VALUE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  // Keys below the denied one are not denied.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded\\Below"));
  // A reset drops the access rules along with the keys.
  testing::ResetRegistry();
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Guarded"));  // the rule is gone
}

TEST_F(HostRegistry, HandlesAreCountedUntilClosedAndDieWithAReset) {
  HKEY a = Create(HKEY_CURRENT_USER, u"A");
  HKEY b = Create(HKEY_CURRENT_USER, u"A\\B");
  EXPECT_EQ(testing::Held().keys, 2);
  // The reset deletes the keys, but open handles stay counted. Using one fails with
  // ERROR_KEY_DELETED, and closing it still succeeds.
  testing::ResetRegistry();
  const DWORD number = 1;
  EXPECT_EQ(RegSetValueExW(a, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_KEY_DELETED);
  EXPECT_EQ(testing::Held().keys, 2);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
  EXPECT_EQ(testing::Held().keys, 0);
}

TEST_F(HostRegistry, AFailedCallOpensNothing) {
  testing::FailCall("RegCreateKeyExW", 1, ERROR_NOT_ENOUGH_MEMORY);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(testing::Held().keys, 0);
  // Only the seven roots remain: the failed create made no key.
  EXPECT_EQ(testing::SnapshotRegistry().keys.size(), 7u);
}

TEST_F(HostRegistry, ThreadsWorkOnTheTreeAtTheSameTime) {
  // Each thread uses its own key, TA to TD, and repeats create, set and delete. A failed create
  // skips its round. Software\Threads is shared and stays, so it ends with no subkeys.
  auto work = [](int id) {
    const std::u16string base =
        u"Software\\Threads\\T" + std::u16string(1, static_cast<char16_t>(u'A' + id));
    for (int i = 0; i < 200; ++i) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        continue;
      }
      const DWORD value = static_cast<DWORD>(i);
      RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
      RegCloseKey(key);
      RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(work, id);
  for (auto& thread : threads) thread.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // subKeys starts at 1, so a query that never wrote it would fail the check.
  DWORD subKeys = 1;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform
