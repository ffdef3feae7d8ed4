// Variable expansion and the expansion buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "registrar/script_parser.h"
#include "registrar/tests/script_fixture.h"
#include "resources/registered_names.h"

namespace messages::testing {
namespace {

using platform::DISP_E_EXCEPTION;
using platform::E_FAIL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::HRESULT;
using platform::S_OK;

char16_t* const kMarker = reinterpret_cast<char16_t*>(static_cast<std::uintptr_t>(0xdeadbeef));

const std::u16string kName31(31, u'N');
const std::u16string kName32(32, u'L');

class ExpansionTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_EQ(m_registrar.AddVariable(u"Quoted", u"it''s"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Percent", u"100%X%"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"X", u"must not appear"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(kName31.c_str(), u"thirty-one"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(kName32.c_str(), u"thirty-two"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u" A ", u"spaced"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"A", u"plain"), S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Long", std::u16string(950, u'v').c_str()), S_OK);
    Rebaseline();
  }

  // Expands `text`; on success returns the text, on failure checks that the
  // result pointer was set to null.
  HRESULT Expand(const std::u16string& text, std::u16string* result) {
    CScriptParser parser(&m_registrar);
    char16_t* out = kMarker;
    const HRESULT status = parser.ExpandVariables(text.c_str(), &out);
    if (platform::SUCCEEDED(status)) {
      EXPECT_NE(out, kMarker);
      if (out == kMarker || out == nullptr) return status;
      *result = out;
      platform::CoTaskMemFree(out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    return status;
  }
};

struct ExpansionCase {
  std::u16string text;
  HRESULT status;
  std::u16string expanded;  // when status is S_OK
};

TEST_F(ExpansionTest, ExpandsReferencesAndPercentPairs) {
  const ExpansionCase cases[] = {
      {u"", S_OK, u""},
      {u"no references", S_OK, u"no references"},
      {u"100%%", S_OK, u"100%"},
      {u"%%%%", S_OK, u"%%"},
      {u"'%MODULE%'", S_OK, u"'C:\\Program Files\\VTRA\\Messages.dll'"},
      {u"%module%|%Module%|%mOdUlE%", S_OK,
       u"C:\\Program Files\\VTRA\\Messages.dll|C:\\Program Files\\VTRA\\Messages.dll|"
       u"C:\\Program Files\\VTRA\\Messages.dll"},
      {u"a%%b%APPID%c", S_OK, u"a%b" MESSAGES_APP_ID "c"},
      // A value is inserted as it stands: doubled apostrophes stay doubled,
      // and a reference inside a value is not expanded again.
      {u"'%Quoted%'", S_OK, u"'it''s'"},
      {u"%PERCENT%", S_OK, u"100%X%"},
      {u"%" + kName31 + u"%", S_OK, u"thirty-one"},
      {u"% A %", S_OK, u"spaced"},
      {u"%A%% A %", S_OK, u"plainspaced"},
      // Blanks, quotes and line breaks are part of a name.
      {u"%\r\nA%", DISP_E_EXCEPTION, u""},
      {u"%UNDEFINED%", DISP_E_EXCEPTION, u""},
      {u"abc%", DISP_E_EXCEPTION, u""},
      {u"%", DISP_E_EXCEPTION, u""},
      {u"%%%", DISP_E_EXCEPTION, u""},
      {u"abc % def", DISP_E_EXCEPTION, u""},
      // Too long even though a variable of that name exists.
      {u"%" + kName32 + u"%", E_FAIL, u""},
      {u"x%" + std::u16string(5000, u'n') + u"%", E_FAIL, u""},
      {u"%APPID%%UNDEFINED%", DISP_E_EXCEPTION, u""},
  };
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text.substr(0, 80)));
    std::u16string expanded;
    EXPECT_EQ(Expand(c.text, &expanded), c.status);
    if (c.status == S_OK) EXPECT_EQ(Utf16ToUtf8(expanded), Utf16ToUtf8(c.expanded));
    ExpectNoLeaks();
  }
}

TEST_F(ExpansionTest, NullArgumentsGiveEPointer) {
  CScriptParser parser(&m_registrar);
  char16_t* out = kMarker;
  EXPECT_EQ(parser.ExpandVariables(nullptr, &out), E_POINTER);
  EXPECT_EQ(out, kMarker);
  EXPECT_EQ(parser.ExpandVariables(u"text", nullptr), E_POINTER);
}

TEST_F(ExpansionTest, ReachesEveryUnitOfALongText) {
  // Long enough to grow the buffer several times from its first capacity.
  std::u16string text;
  std::u16string expected;
  for (int i = 0; i < 2000; ++i) {
    text += u"%LONG%";
    expected += std::u16string(950, u'v');
  }
  std::u16string expanded;
  ASSERT_EQ(Expand(text, &expanded), S_OK);
  EXPECT_EQ(expanded, expected);
}

// Scripts short and long, growing for a value or for plain characters, and
// around the length where the first buffer's size changes rule: each expands
// whole, and each task-memory call of its expansion, failed in turn, leaves
// no result, E_OUTOFMEMORY and nothing held.
TEST_F(ExpansionTest, TaskMemoryFailuresLeaveNoResult) {
  const std::u16string texts[] = {
      u"short",
      std::u16string(3000, u'x'),
      u"%LONG%%LONG%",
      u"%LONG%" + std::u16string(470, u'y'),
      u"%LONG%" + std::u16string(43, u'x'),
      u"%LONG%" + std::u16string(44, u'x'),
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(text.size());
    std::u16string expanded;
    pt::ResetCallLog();
    ASSERT_EQ(Expand(text, &expanded), S_OK);
    std::u16string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 6, u"%LONG%") == 0) {
        expected += std::u16string(950, u'v');
        i += 5;
      } else {
        expected += text[i];
      }
    }
    EXPECT_EQ(expanded, expected);
    const std::vector<std::string> log = pt::CallLog();
    ASSERT_FALSE(log.empty());
    for (std::size_t index = 0; index < log.size(); ++index) {
      SCOPED_TRACE(log[index] + " at " + std::to_string(index));
      const auto end = log.begin() + static_cast<std::ptrdiff_t>(index) + 1;
      pt::FailCall(log[index], static_cast<int>(std::count(log.begin(), end, log[index])), 0);
      EXPECT_EQ(Expand(text, &expanded), E_OUTOFMEMORY);  // and no result
      pt::ClearFaults();
      ExpectNoLeaks();
    }
  }
}

// A new buffer of any requested size holds an empty text with room for at
// least what was asked.
TEST(ExpansionBufferTest, StartsEmptyWithTheRoomAskedFor) {
  for (std::int32_t requested : {-5, 0, 98, 99, 100, 101, 5000}) {
    SCOPED_TRACE(requested);
    CExpansionBuffer buffer(requested);
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_GE(buffer.Capacity(), std::max(requested, 1));
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.Data()[0], u'\0');
  }
}

// Appends of any size keep the whole text, terminated, with a spare unit.
TEST(ExpansionBufferTest, GrowsToHoldWhatIsAppendedWithASpareUnit) {
  pt::ResetAll();
  const std::u16string units(300, u'u');
  CExpansionBuffer buffer(100);
  std::size_t length = 0;
  for (std::int32_t count : {98, 1, 300, 0, 1}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(buffer.Append(units.c_str(), count));
    length += static_cast<std::size_t>(count);
    EXPECT_EQ(buffer.Length(), static_cast<std::int32_t>(length));
    EXPECT_GT(buffer.Capacity(), buffer.Length() + 1);
    EXPECT_EQ(std::u16string(buffer.Data()), std::u16string(length, u'u'));
  }
  ASSERT_TRUE(buffer.AppendString(u""));
  EXPECT_EQ(buffer.Length(), static_cast<std::int32_t>(length));
  EXPECT_FALSE(buffer.AppendString(nullptr));
}

TEST(ExpansionBufferTest, RefusesCountsThatOverflowOrExceedTheLargestCapacity) {
  pt::ResetAll();
  const int taskMemBefore = pt::Held().taskMemBlocks;
  {
    const char16_t unit = u'u';
    CExpansionBuffer buffer(200);
    ASSERT_TRUE(buffer.Append(&unit, 1));
    const std::int32_t capacity = buffer.Capacity();
    pt::ResetCallLog();
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // None of these may read the source or ask for memory.
    for (std::int32_t count : {max, max - 1, max - 2, -1, -1000, 0x7FFFFF00}) {
      SCOPED_TRACE(count);
      EXPECT_FALSE(buffer.Append(&unit, count));
    }
    EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), 0);
    EXPECT_EQ(buffer.Length(), 1);
    EXPECT_EQ(buffer.Capacity(), capacity);
  }
  EXPECT_EQ(pt::Held().taskMemBlocks, taskMemBefore);
}

TEST(ExpansionBufferTest, FailedAllocationsLeaveNoData) {
  pt::ResetAll();
  const int taskMemBefore = pt::Held().taskMemBlocks;
  {
    pt::FailCall("CoTaskMemAlloc", 1, 0);
    CExpansionBuffer buffer(10);
    EXPECT_EQ(buffer.Data(), nullptr);
    const char16_t unit = u'u';
    EXPECT_FALSE(buffer.Append(&unit, 1));
  }
  {
    CExpansionBuffer buffer(100);
    // More than the buffer holds: it must grow.
    const std::u16string units(static_cast<std::size_t>(buffer.Capacity()), u'u');
    pt::FailCall("CoTaskMemRealloc", 1, 0);
    EXPECT_FALSE(buffer.Append(units.c_str(), buffer.Capacity()));
  }
  pt::ClearFaults();
  EXPECT_EQ(pt::Held().taskMemBlocks, taskMemBefore);
}

}  // namespace
}  // namespace messages::testing
