// The registrar object: its lock, its IUnknown answers and the script
// variables, with every allocation failed in turn.
#include "registrar/reg_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::HRESULT;

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Copies each of the table's first count entries from its parallel names and values arrays into
// owned strings, so tests compare contents by value and in table order.
Pairs PairsOf(const CRegObject& registrar) {
  const CVariableTable& table = registrar.Variables();
  Pairs pairs;
  for (std::int32_t i = 0; i < table.count; ++i)
    pairs.emplace_back(table.names[i], table.values[i]);
  return pairs;
}

// Every test leaves the heap and the locks as it found them.
class RegObjectTest : public testing::LeakCheckedTest {};

TEST_F(RegObjectTest, InitializeLockMarksTheLockInitialised) {
  CRegObject registrar;
  EXPECT_FALSE(registrar.LockInitialized());
  // The lock flag starts false and is set only once InitializeLock returns S_OK.
  EXPECT_EQ(registrar.InitializeLock(), platform::S_OK);
  EXPECT_TRUE(registrar.LockInitialized());
}

TEST_F(RegObjectTest, LockThatCannotBeInitialisedIsOutOfMemory) {
  CRegObject registrar;
  // The first call to this function fails with the given error; InitializeLock reports it as
  // E_OUTOFMEMORY and leaves the flag false.
  testing::FailCall("InitializeCriticalSectionAndSpinCount", 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(registrar.InitializeLock(), platform::E_OUTOFMEMORY);
  EXPECT_FALSE(registrar.LockInitialized());
  // Destroying it deletes no lock (TearDown checks the count).
}

TEST_F(RegObjectTest, HandsOutNoInterfaceAndCountsNothing) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  platform::IUnknown& unknown = registrar;
  const platform::IID* iids[] = {&platform::IID_IUnknown, &platform::GUID_NULL,
                                 &platform::IID_IGlobalInterfaceTable};
  for (const platform::IID* iid : iids) {
    // The pointer is preset to a marker value, so the check below shows that QueryInterface leaves
    // the out-parameter untouched instead of clearing it.
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(unknown.QueryInterface(*iid, &out), platform::E_NOTIMPL);
    EXPECT_EQ(out, reinterpret_cast<void*>(0xdeadbeef));
  }
  // Each round sees AddRef return 1 and Release return 0. No count is kept, and a Release that
  // reaches zero does not end the object, which the AddVariable below confirms.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(unknown.AddRef(), 1u);
    EXPECT_EQ(unknown.Release(), 0u);
  }
  // Still usable after any number of releases.
  EXPECT_EQ(registrar.AddVariable(u"Name", u"Value"), platform::S_OK);
  EXPECT_EQ(PairsOf(registrar), (Pairs{{u"Name", u"Value"}}));
}

TEST_F(RegObjectTest, NullNameOrValueIsRefusedWithoutTouchingAnything) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {nullptr, u"value"}, {u"name", nullptr}, {nullptr, nullptr}};
  // The log is cleared so that the counts below cover only these three calls. Zero lock entries
  // and zero mallocs show that null arguments are rejected before the lock or any allocation.
  testing::ResetCallLog();
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(registrar.AddVariable(name, value), platform::E_INVALIDARG);
  }
  EXPECT_EQ(registrar.Variables().count, 0);
  EXPECT_EQ(registrar.Variables().names, nullptr);
  EXPECT_EQ(testing::CallCount("EnterCriticalSection"), 0);
  EXPECT_EQ(testing::CallCount("malloc"), 0);
}

TEST_F(RegObjectTest, VariablesKeepTheirOrderAndTheirOwnCopies) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  std::u16string name = u"Module";
  std::u16string value = u"C:\\Messages.dll";
  EXPECT_EQ(registrar.AddVariable(name.c_str(), value.c_str()), platform::S_OK);
  EXPECT_EQ(registrar.AddVariable(u"", u""), platform::S_OK);
  // The caller's buffers change after the addition, so the pairs read back can only match if the
  // table keeps its own copies. The empty name and value are accepted as an ordinary pair.
  name[0] = u'X';
  value[0] = u'X';
  EXPECT_EQ(PairsOf(registrar), (Pairs{{u"Module", u"C:\\Messages.dll"}, {u"", u""}}));
}

TEST_F(RegObjectTest, LookupIgnoresCaseAndTheFirstPairWins) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"APPID", u"first"), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"Module", u"path"), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"APPID", u"second"), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"", u"empty"), platform::S_OK);
  // The duplicate APPID is stored as a separate entry rather than replacing the first, so the
  // count is 4.
  EXPECT_EQ(registrar.Variables().count, 4);

  // Matching ignores case but covers the whole name. "Modul" is only a prefix of "Module", and
  // "Module_Raw" only extends it, so both find nothing. APPID resolves to "first" because the
  // earlier entry wins.
  const std::pair<const char16_t*, const char16_t*> lookups[] = {
      {u"APPID", u"first"}, {u"appid", u"first"},     {u"MODULE", u"path"}, {u"module", u"path"},
      {u"", u"empty"},      {u"Module_Raw", nullptr}, {u"Modul", nullptr},
  };
  for (const auto& [name, expected] : lookups) {
    const char16_t* found = registrar.LookupVariable(name);
    if (expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(std::u16string(found), expected);
    }
  }
}

TEST_F(RegObjectTest, ClearVariablesEmptiesTheTable) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  // Clearing a table that is already empty succeeds.
  EXPECT_EQ(registrar.ClearVariables(), platform::S_OK);  // empty already
  ASSERT_EQ(registrar.AddVariable(u"APPID", u"id"), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"Module", u"path"), platform::S_OK);
  EXPECT_EQ(registrar.ClearVariables(), platform::S_OK);
  EXPECT_EQ(registrar.Variables().count, 0);
  // After a clear, the arrays are released to null, not merely emptied.
  EXPECT_EQ(registrar.Variables().names, nullptr);
  EXPECT_EQ(registrar.Variables().values, nullptr);
  EXPECT_EQ(registrar.LookupVariable(u"APPID"), nullptr);
  EXPECT_EQ(registrar.LookupVariable(u"Module"), nullptr);
  // The table takes new pairs afterwards.
  ASSERT_EQ(registrar.AddVariable(u"Module", u"again"), platform::S_OK);
  EXPECT_EQ(PairsOf(registrar), (Pairs{{u"Module", u"again"}}));
}

TEST_F(RegObjectTest, DestructionFreesEveryVariable) {
  // The baseline is taken outside the scope, so the comparison after it measures what the
  // destructor frees.
  const int before = testing::Held().heapBlocks;
  {
    CRegObject registrar;
    ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
    ASSERT_EQ(registrar.AddVariable(u"APPID", u"id"), platform::S_OK);
    ASSERT_EQ(registrar.AddVariable(u"Module", u"path"), platform::S_OK);
    EXPECT_GT(testing::Held().heapBlocks, before);  // the copies and the table
  }
  EXPECT_EQ(testing::Held().heapBlocks, before);
}

// Failing each allocation of an AddVariable in turn (the copies, the table's
// growth) must leave the table as it was, leak nothing and say E_OUTOFMEMORY.
TEST_F(RegObjectTest, EveryAllocationFailureLeavesTheTableAsItWas) {
  CRegObject registrar;
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"APPID", u"id"), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"Module", u"path"), platform::S_OK);
  const Pairs before = PairsOf(registrar);

  // Learn the allocation points from a successful addition on a twin.
  std::vector<std::string> points;
  {
    // The twin holds the same two pairs, so its third addition takes the same allocation path,
    // including table growth, as the registrar's will.
    CRegObject twin;
    ASSERT_EQ(twin.InitializeLock(), platform::S_OK);
    ASSERT_EQ(twin.AddVariable(u"APPID", u"id"), platform::S_OK);
    ASSERT_EQ(twin.AddVariable(u"Module", u"path"), platform::S_OK);
    testing::ResetCallLog();
    ASSERT_EQ(twin.AddVariable(u"Module_Raw", u"path"), platform::S_OK);
    points = testing::CallLog();
  }
  ASSERT_FALSE(points.empty());

  for (std::size_t point = 0; point < points.size(); ++point) {
    SCOPED_TRACE(point);
    int nth = 1;
    // nth counts earlier occurrences of the same call name, so each repeated call is targeted
    // separately. For example, with points {malloc, malloc, realloc}, point 1 gives nth 2, which
    // fails the second malloc.
    for (std::size_t i = 0; i < point; ++i) nth += points[i] == points[point] ? 1 : 0;
    const int heapBlocks = testing::Held().heapBlocks;
    testing::FailCall(points[point], nth, 0);
    EXPECT_EQ(registrar.AddVariable(u"Module_Raw", u"path"), platform::E_OUTOFMEMORY);
    testing::ClearFaults();
    // Each failed addition must leave the pairs, the count and the live heap blocks exactly as
    // before it ran.
    EXPECT_EQ(PairsOf(registrar), before);
    EXPECT_EQ(registrar.Variables().count, 2);
    EXPECT_EQ(testing::Held().heapBlocks, heapBlocks);
  }

  // Once the faults are cleared, the same addition succeeds and lands at index 2. This shows that
  // none of the failures left the table unusable.
  EXPECT_EQ(registrar.AddVariable(u"Module_Raw", u"path"), platform::S_OK);
  EXPECT_EQ(registrar.Variables().count, 3);
  EXPECT_EQ(registrar.Variables().names[2], std::u16string(u"Module_Raw"));
}

}  // namespace
}  // namespace messages
