// CKeyHolder on the emulated registry: codes of open, create and close, a
// failure that leaves the holder as it was, moves, attached handles that are
// never closed, the recursive deletion, and the deletion of a key that has
// no sub-keys once it is closed.
#include "registrar/key_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace messages {
namespace {

namespace pt = platform::testing;
using platform::ERROR_ACCESS_DENIED;
using platform::ERROR_FILE_NOT_FOUND;
using platform::ERROR_SUCCESS;
using platform::HKEY_CURRENT_USER;
using platform::KEY_READ;
using platform::KEY_WRITE;

// The access bits that only writing asks for (KEY_WRITE without the
// standard read right that KEY_READ shares with it).
constexpr platform::REGSAM kWriteBits = platform::KEY_SET_VALUE | platform::KEY_CREATE_SUB_KEY;

// Creates `path` under HKEY_CURRENT_USER (with every key on the way) and
// closes it again.
void MakeKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::RegCloseKey(key), ERROR_SUCCESS);
}

// Paths of the keys below HKEY_CURRENT_USER, relative to it, in snapshot order.
std::vector<std::u16string> UserKeys() {
  const std::u16string prefix = u"HKEY_CURRENT_USER\\";
  std::vector<std::u16string> keys;
  for (const auto& key : pt::SnapshotRegistry().keys) {
    if (key.path.compare(0, prefix.size(), prefix) == 0)
      keys.push_back(key.path.substr(prefix.size()));
  }
  return keys;
}

class KeyHolderTest : public platform::testing::LeakCheckedTest {};

// ---- Open, create, close ---------------------------------------------------

struct OpenCase {
  const char* name;
  bool create;              // CreateKey instead of OpenKey
  const char16_t* subKey;   // under HKCU\Software\Test
  platform::REGSAM access;  // OpenKey only
  platform::REGSAM denied;  // DenyAccess on HKCU\Software\Test\Present
  const char* failCall;     // fault injected into this call, or null
  platform::LONG expected;
  bool opened;  // the holder holds a new handle afterwards
};

const OpenCase kOpenCases[] = {
    {"open existing", false, u"Present", KEY_READ | KEY_WRITE, 0, nullptr, ERROR_SUCCESS, true},
    {"open missing", false, u"Missing", KEY_READ, 0, nullptr, ERROR_FILE_NOT_FOUND, false},
    {"open read-only key for reading", false, u"Present", KEY_READ, kWriteBits, nullptr,
     ERROR_SUCCESS, true},
    {"open read-only key for writing", false, u"Present", KEY_READ | KEY_WRITE, kWriteBits, nullptr,
     ERROR_ACCESS_DENIED, false},
    {"open, platform fails", false, u"Present", KEY_READ, 0, "RegOpenKeyExW", ERROR_ACCESS_DENIED,
     false},
    {"create new", true, u"New", 0, 0, nullptr, ERROR_SUCCESS, true},
    {"create existing", true, u"Present", 0, 0, nullptr, ERROR_SUCCESS, true},
    {"create asks for writing", true, u"Present", 0, kWriteBits, nullptr, ERROR_ACCESS_DENIED,
     false},
    {"create, platform fails", true, u"New", 0, 0, "RegCreateKeyExW", ERROR_ACCESS_DENIED, false},
};

class KeyHolderOpenTest : public KeyHolderTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(KeyHolderOpenTest, ResultAndHolderState) {
  const OpenCase& c = GetParam();
  MakeKey(u"Software\\Test\\Present");
  if (c.denied != 0) pt::DenyAccess(HKEY_CURRENT_USER, u"Software\\Test\\Present", c.denied);
  CKeyHolder parent;
  ASSERT_EQ(parent.OpenKey(HKEY_CURRENT_USER, u"Software\\Test", KEY_READ | KEY_WRITE),
            ERROR_SUCCESS);
  const auto before = UserKeys();

  // The holder already holds a key: a failure must leave it holding that key.
  CKeyHolder holder;
  ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, u"Software", KEY_READ), ERROR_SUCCESS);
  const HKEY previous = holder.Handle();
  const int openBefore = pt::Held().keys;
  if (c.failCall != nullptr) pt::FailCall(c.failCall, 1, ERROR_ACCESS_DENIED);

  const platform::LONG code = c.create ? holder.CreateKey(parent.Handle(), c.subKey)
                                       : holder.OpenKey(parent.Handle(), c.subKey, c.access);
  EXPECT_EQ(code, c.expected);
  if (c.opened) {
    EXPECT_NE(holder.Handle(), previous);
    EXPECT_NE(holder.Handle(), nullptr);
    EXPECT_TRUE(holder.OwnsHandle());
    EXPECT_EQ(pt::Held().keys, openBefore) << "the previous key is closed";
    // The new handle refers to the sub-key: a value written through it shows there.
    if (c.create || (c.access & KEY_WRITE) == KEY_WRITE) {
      EXPECT_EQ(holder.WriteNumber(u"probe", 1), ERROR_SUCCESS);
      HKEY check = nullptr;
      const std::u16string path = std::u16string(u"Software\\Test\\") + c.subKey;
      ASSERT_EQ(platform::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &check),
                ERROR_SUCCESS);
      platform::DWORD type = 0xdeadbeef;
      EXPECT_EQ(platform::RegQueryValueExW(check, u"probe", nullptr, &type, nullptr, nullptr),
                ERROR_SUCCESS);
      EXPECT_EQ(type, platform::REG_DWORD);
      platform::RegCloseKey(check);
    }
  } else {
    EXPECT_EQ(holder.Handle(), previous);
    EXPECT_TRUE(holder.OwnsHandle());
    EXPECT_EQ(pt::Held().keys, openBefore);
    EXPECT_EQ(UserKeys(), before) << "a failed create makes no key";
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, KeyHolderOpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& caseInfo) {
                           std::string name = caseInfo.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(KeyHolderTest, CreateMakesEveryKeyThatIsAsked) {
  CKeyHolder holder;
  ASSERT_EQ(holder.CreateKey(HKEY_CURRENT_USER, u"Fresh"), ERROR_SUCCESS);
  EXPECT_EQ(UserKeys(), std::vector<std::u16string>{u"Fresh"});
}

// Whether the platform hands out a new handle or the predefined key itself,
// the holder holds what it was given and closes it.
TEST_F(KeyHolderTest, OpenWithoutNameHoldsTheRootKeyAndCloseKeyClosesIt) {
  CKeyHolder holder;
  ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, nullptr, KEY_WRITE), ERROR_SUCCESS);
  EXPECT_NE(holder.Handle(), nullptr);
  EXPECT_TRUE(holder.OwnsHandle());
  // The handle is the root itself: a value written through it lands there.
  EXPECT_EQ(holder.WriteNumber(u"AtRoot", 5), ERROR_SUCCESS);
  bool found = false;
  for (const auto& key : pt::SnapshotRegistry().keys) {
    if (key.path == u"HKEY_CURRENT_USER") {
      found = key.values.size() == 1 && key.values[0].name == u"AtRoot";
    }
  }
  EXPECT_TRUE(found);

  pt::ResetCallLog();
  EXPECT_EQ(holder.CloseKey(), ERROR_SUCCESS);
  EXPECT_EQ(pt::CallCount("RegCloseKey"), 1);
  EXPECT_EQ(holder.Handle(), nullptr);
  EXPECT_EQ(pt::Held().keys, m_held.Start().keys);
}

TEST_F(KeyHolderTest, CloseKeyOnEmptyHolderCallsNothing) {
  CKeyHolder holder;
  pt::ResetCallLog();
  EXPECT_EQ(holder.CloseKey(), ERROR_SUCCESS);
  EXPECT_EQ(holder.CloseKey(), ERROR_SUCCESS);
  EXPECT_EQ(pt::CallCount("RegCloseKey"), 0);
  { CKeyHolder destroyedEmpty; }
  EXPECT_EQ(pt::CallCount("RegCloseKey"), 0);
}

TEST_F(KeyHolderTest, CloseKeyReturnsTheCloseCodeAndEmptiesTheHolder) {
  CKeyHolder holder;
  ASSERT_EQ(holder.CreateKey(HKEY_CURRENT_USER, u"K"), ERROR_SUCCESS);
  const HKEY handle = holder.Handle();
  pt::FailCall("RegCloseKey", 1, platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(holder.CloseKey(), platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(holder.Handle(), nullptr);
  // The emulated close failed, so the handle is still open: close it here.
  EXPECT_EQ(platform::RegCloseKey(handle), ERROR_SUCCESS);
}

TEST_F(KeyHolderTest, ReplacingAKeyReturnsTheCodeOfClosingThePreviousOne) {
  MakeKey(u"A");
  MakeKey(u"B");
  CKeyHolder holder;
  ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, u"A", KEY_READ), ERROR_SUCCESS);
  const HKEY first = holder.Handle();
  pt::FailCall("RegCloseKey", 1, platform::ERROR_INVALID_HANDLE);
  // The new key is opened and held even though closing the old one failed.
  EXPECT_EQ(holder.OpenKey(HKEY_CURRENT_USER, u"B", KEY_READ), platform::ERROR_INVALID_HANDLE);
  EXPECT_NE(holder.Handle(), first);
  EXPECT_NE(holder.Handle(), nullptr);
  EXPECT_EQ(platform::RegCloseKey(first), ERROR_SUCCESS);
}

// ---- Attach, detach, move --------------------------------------------------

TEST_F(KeyHolderTest, AttachedHandleIsNeverClosed) {
  CKeyHolder owner;
  ASSERT_EQ(owner.CreateKey(HKEY_CURRENT_USER, u"Owned"), ERROR_SUCCESS);
  pt::ResetCallLog();
  {
    CKeyHolder attached;
    attached.AttachHandle(owner.Handle());
    EXPECT_EQ(attached.Handle(), owner.Handle());
    EXPECT_FALSE(attached.OwnsHandle());
    EXPECT_EQ(attached.CloseKey(), ERROR_SUCCESS);  // forgets only
    EXPECT_EQ(attached.Handle(), nullptr);
    attached.AttachHandle(owner.Handle());
    // Destroyed while attached: still not closed.
  }
  {
    CKeyHolder root;
    root.AttachHandle(HKEY_CURRENT_USER);
    CKeyHolder moved(std::move(root));  // the attachment moves, still not owned
    EXPECT_FALSE(moved.OwnsHandle());
  }
  EXPECT_EQ(pt::CallCount("RegCloseKey"), 0);
  EXPECT_EQ(pt::Held().keys, m_held.Start().keys + 1);
  // The owner's handle still works.
  EXPECT_EQ(owner.WriteNumber(u"v", 1), ERROR_SUCCESS);
}

TEST_F(KeyHolderTest, DetachForgetsWithoutAnyPlatformCall) {
  CKeyHolder holder;
  holder.AttachHandle(HKEY_CURRENT_USER);
  pt::ResetCallLog();
  holder.DetachHandle();
  EXPECT_EQ(holder.Handle(), nullptr);
  EXPECT_TRUE(pt::CallLog().empty());
  EXPECT_EQ(pt::CallCount("RegCloseKey"), 0);
}

TEST_F(KeyHolderTest, MoveTransfersOwnership) {
  CKeyHolder a;
  ASSERT_EQ(a.CreateKey(HKEY_CURRENT_USER, u"A"), ERROR_SUCCESS);
  const HKEY handle = a.Handle();

  CKeyHolder b(std::move(a));
  EXPECT_EQ(a.Handle(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_FALSE(a.OwnsHandle());
  EXPECT_EQ(b.Handle(), handle);
  EXPECT_TRUE(b.OwnsHandle());

  // Assigning over an owned key closes it.
  CKeyHolder c;
  ASSERT_EQ(c.CreateKey(HKEY_CURRENT_USER, u"C"), ERROR_SUCCESS);
  EXPECT_EQ(pt::Held().keys, m_held.Start().keys + 2);
  c = std::move(b);
  EXPECT_EQ(pt::Held().keys, m_held.Start().keys + 1);
  EXPECT_EQ(c.Handle(), handle);
  EXPECT_EQ(b.Handle(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.CloseKey(), ERROR_SUCCESS);
  EXPECT_EQ(pt::Held().keys, m_held.Start().keys);
}

// ---- DeleteSubtree ---------------------------------------------------------

// The tree below HKCU\Root used by the deletion cases:
//   Root\Doomed\B\C (value), Root\Doomed\B\D, Root\Doomed\E, Root\Keep
void MakeDeletionTree() {
  MakeKey(u"Root\\Doomed\\B\\C");
  MakeKey(u"Root\\Doomed\\B\\D");
  MakeKey(u"Root\\Doomed\\E");
  MakeKey(u"Root\\Keep");
  HKEY c = nullptr;
  ASSERT_EQ(platform::RegOpenKeyExW(HKEY_CURRENT_USER, u"Root\\Doomed\\B\\C", 0, KEY_WRITE, &c),
            ERROR_SUCCESS);
  const platform::DWORD seven = 7;
  ASSERT_EQ(platform::RegSetValueExW(c, u"v", 0, platform::REG_DWORD,
                                     reinterpret_cast<const platform::BYTE*>(&seven), 4),
            ERROR_SUCCESS);
  platform::RegCloseKey(c);
}

TEST_F(KeyHolderTest, DeleteSubtreeDeletesEverythingBelowAndNothingElse) {
  MakeDeletionTree();
  CKeyHolder root;
  ASSERT_EQ(root.OpenKey(HKEY_CURRENT_USER, u"Root", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  pt::ResetCallLog();
  EXPECT_EQ(root.DeleteSubtree(u"doomed"), ERROR_SUCCESS);  // names ignore case
  EXPECT_EQ(UserKeys(), (std::vector<std::u16string>{u"Root", u"Root\\Keep"}));
  EXPECT_EQ(pt::CallCount("RegDeleteKeyW"), 5);
  EXPECT_EQ(pt::CallCount("malloc") + pt::CallCount("calloc") + pt::CallCount("CoTaskMemAlloc"), 0)
      << "the deletion allocates nothing";
}

TEST_F(KeyHolderTest, DeleteSubtreeOfMissingKeyDeletesNothing) {
  MakeDeletionTree();
  const auto before = pt::SnapshotRegistry();
  CKeyHolder root;
  ASSERT_EQ(root.OpenKey(HKEY_CURRENT_USER, u"Root", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  pt::ResetCallLog();
  EXPECT_EQ(root.DeleteSubtree(u"Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(pt::CallCount("RegDeleteKeyW"), 0);
  EXPECT_EQ(pt::SnapshotRegistry(), before);
}

// Fails the nth deletion: the keys deleted before it stay deleted, the rest
// stay, and the failing code comes back. The order of the survivors shows
// that the deepest keys go first.
struct DeleteFaultCase {
  const char* call;
  int nth;
  platform::LONG code;
  std::vector<std::u16string> remaining;  // below HKCU, besides Root and Root\Keep
};

class DeleteSubtreeFaultTest : public KeyHolderTest,
                               public ::testing::WithParamInterface<DeleteFaultCase> {};

TEST_P(DeleteSubtreeFaultTest, StopsAtTheFailureAndKeepsWhatIsDeleted) {
  const DeleteFaultCase& c = GetParam();
  MakeDeletionTree();
  CKeyHolder root;
  ASSERT_EQ(root.OpenKey(HKEY_CURRENT_USER, u"Root", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  pt::FailCall(c.call, c.nth, c.code);
  EXPECT_EQ(root.DeleteSubtree(u"Doomed"), c.code);
  std::vector<std::u16string> expected = {u"Root"};
  expected.insert(expected.end(), c.remaining.begin(), c.remaining.end());
  expected.push_back(u"Root\\Keep");
  EXPECT_EQ(UserKeys(), expected);
}

const DeleteFaultCase kDeleteFaultCases[] = {
    // Deletions in order: B\C, B\D, B, E, Doomed.
    {"RegDeleteKeyW",
     1,
     ERROR_ACCESS_DENIED,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\B\\C", u"Root\\Doomed\\B\\D",
      u"Root\\Doomed\\E"}},
    {"RegDeleteKeyW",
     2,
     ERROR_ACCESS_DENIED,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\B\\D", u"Root\\Doomed\\E"}},
    {"RegDeleteKeyW",
     3,
     ERROR_ACCESS_DENIED,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\E"}},
    {"RegDeleteKeyW", 4, ERROR_ACCESS_DENIED, {u"Root\\Doomed", u"Root\\Doomed\\E"}},
    {"RegDeleteKeyW", 5, ERROR_ACCESS_DENIED, {u"Root\\Doomed"}},
    // Opening a level below fails: its code stops the deletion.
    {"RegOpenKeyExW",
     1,
     ERROR_ACCESS_DENIED,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\B\\C", u"Root\\Doomed\\B\\D",
      u"Root\\Doomed\\E"}},
    {"RegOpenKeyExW",
     3,
     platform::ERROR_OUTOFMEMORY,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\B\\C", u"Root\\Doomed\\B\\D",
      u"Root\\Doomed\\E"}},
    {"RegOpenKeyExW",
     4,
     ERROR_ACCESS_DENIED,
     {u"Root\\Doomed", u"Root\\Doomed\\B", u"Root\\Doomed\\B\\D", u"Root\\Doomed\\E"}},
};

INSTANTIATE_TEST_SUITE_P(Faults, DeleteSubtreeFaultTest, ::testing::ValuesIn(kDeleteFaultCases));

TEST_F(KeyHolderTest, DeleteSubtreeWhoseEnumerationFailsCannotDeleteTheKey) {
  MakeDeletionTree();
  CKeyHolder root;
  ASSERT_EQ(root.OpenKey(HKEY_CURRENT_USER, u"Root", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  // Enumeration ends at once: the key still has sub-keys, and its deletion fails.
  pt::FailCall("RegEnumKeyExW", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(root.DeleteSubtree(u"Doomed"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(UserKeys().size(), 7u);
}

TEST_F(KeyHolderTest, DeleteSubtreeOfKeyThatCannotBeOpenedDeletesNothing) {
  MakeDeletionTree();
  pt::DenyAccess(HKEY_CURRENT_USER, u"Root\\Doomed\\B", kWriteBits);
  CKeyHolder root;
  ASSERT_EQ(root.OpenKey(HKEY_CURRENT_USER, u"Root", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  EXPECT_EQ(root.DeleteSubtree(u"Doomed"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(UserKeys().size(), 7u);
}

// ---- Close, and delete when no sub-key is left ------------------------------

struct LeafCase {
  const char* name;
  LeafDeletion deletion;
  bool withSubKey;       // HKCU\Parent\Leaf has the sub-key Child
  const char* failCall;  // fails once with ERROR_ACCESS_DENIED, or null
  platform::LONG expected;
  bool keyStays;
};

const LeafCase kLeafCases[] = {
    {"delete: empty key", LeafDeletion::kDelete, false, nullptr, ERROR_SUCCESS, false},
    {"delete: key with a sub-key", LeafDeletion::kDelete, true, nullptr, ERROR_SUCCESS, true},
    {"delete: failed query counts as no sub-key", LeafDeletion::kDelete, false, "RegQueryInfoKeyW",
     ERROR_SUCCESS, false},
    {"delete: failed query, the deletion refuses a key with a sub-key", LeafDeletion::kDelete, true,
     "RegQueryInfoKeyW", ERROR_ACCESS_DENIED, true},
    {"delete: failed close keeps the key", LeafDeletion::kDelete, false, "RegCloseKey",
     ERROR_ACCESS_DENIED, true},
    {"delete: failed deletion", LeafDeletion::kDelete, false, "RegDeleteKeyW", ERROR_ACCESS_DENIED,
     true},
    {"keep: empty key", LeafDeletion::kKeep, false, nullptr, ERROR_SUCCESS, true},
    {"keep: failed close", LeafDeletion::kKeep, false, "RegCloseKey", ERROR_ACCESS_DENIED, true},
    {"surely empty: empty key", LeafDeletion::kDeleteIfSurelyEmpty, false, nullptr, ERROR_SUCCESS,
     false},
    {"surely empty: key with a sub-key", LeafDeletion::kDeleteIfSurelyEmpty, true, nullptr,
     ERROR_SUCCESS, true},
    {"surely empty: failed query keeps the key", LeafDeletion::kDeleteIfSurelyEmpty, false,
     "RegQueryInfoKeyW", ERROR_ACCESS_DENIED, true},
    {"surely empty: failed close does not keep the key", LeafDeletion::kDeleteIfSurelyEmpty, false,
     "RegCloseKey", ERROR_SUCCESS, false},
    {"surely empty: failed deletion", LeafDeletion::kDeleteIfSurelyEmpty, false, "RegDeleteKeyW",
     ERROR_ACCESS_DENIED, true},
};

class CloseAndDeleteIfLeafTest : public KeyHolderTest,
                                 public ::testing::WithParamInterface<LeafCase> {};

TEST_P(CloseAndDeleteIfLeafTest, ResultAndRegistry) {
  const LeafCase& c = GetParam();
  MakeKey(c.withSubKey ? u"Parent\\Leaf\\Child" : u"Parent\\Leaf");
  CKeyHolder holder;
  ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, u"Parent\\Leaf", KEY_READ), ERROR_SUCCESS);
  const HKEY handle = holder.Handle();
  if (c.failCall != nullptr) pt::FailCall(c.failCall, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(holder.CloseAndDeleteIfLeaf(HKEY_CURRENT_USER, u"Parent\\Leaf", c.deletion),
            c.expected);
  EXPECT_EQ(holder.Handle(), nullptr) << "the holder is empty afterwards";
  const auto keys = UserKeys();
  EXPECT_EQ(std::find(keys.begin(), keys.end(), u"Parent\\Leaf") != keys.end(), c.keyStays);
  // The emulated close failed, so the handle is still open: close it here.
  if (c.failCall != nullptr && std::string(c.failCall) == "RegCloseKey") {
    EXPECT_EQ(platform::RegCloseKey(handle), ERROR_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseAndDeleteIfLeafTest, ::testing::ValuesIn(kLeafCases));

}  // namespace
}  // namespace messages
