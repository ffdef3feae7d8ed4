// Variable expansion and the expansion buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/testing/emulation.h"
#include "platform/platform.h"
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
  EXPECT_GE(pt::CallCount("CoTaskMemRealloc"), 3);
}

// The first buffer holds twice the script's length, but at least 1000 units
// for a script below 50 units: a 49-unit script that expands to 993 units
// needs no growth, a 50-unit one does.
TEST_F(ExpansionTest, SmallScriptsStartWithAThousandUnits) {
  struct Case {
    std::size_t padding;
    int reallocations;
  };
  for (const Case c : {Case{43, 0}, Case{44, 1}}) {
    const std::u16string text = u"%LONG%" + std::u16string(c.padding, u'x');
    SCOPED_TRACE(text.size());
    pt::ResetCallLog();
    std::u16string expanded;
    ASSERT_EQ(Expand(text, &expanded), S_OK);
    EXPECT_EQ(expanded.size(), 950u + c.padding);
    EXPECT_EQ(pt::CallCount("CoTaskMemAlloc"), 1);
    EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), c.reallocations);
    ExpectNoLeaks();
  }
}

TEST_F(ExpansionTest, TaskMemoryFailuresLeaveNoResult) {
  struct Case {
    const char* call;
    std::u16string text;
  };
  const Case cases[] = {
      {"CoTaskMemAlloc", u"short"},
      {"CoTaskMemAlloc", std::u16string(3000, u'x')},
      {"CoTaskMemRealloc", u"%LONG%%LONG%"},                        // grows for a value
      {"CoTaskMemRealloc", u"%LONG%" + std::u16string(470, u'y')},  // for a plain character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::u16string expanded;
    pt::ResetCallLog();
    ASSERT_EQ(Expand(c.text, &expanded), S_OK);
    ASSERT_GE(pt::CallCount(c.call), 1);
    pt::FailCall(c.call, 1, 0);
    EXPECT_EQ(Expand(c.text, &expanded), E_OUTOFMEMORY);
    pt::ClearFaults();
    ExpectNoLeaks();
  }
}

struct CapacityCase {
  std::int32_t requested;
  std::int32_t capacity;
};

TEST(ExpansionBufferTest, FirstCapacity) {
  const CapacityCase cases[] = {
      {-5, 1000}, {0, 1000}, {98, 1000}, {99, 1000}, {100, 100}, {101, 101}, {5000, 5000},
  };
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.requested);
    CExpansionBuffer buffer(c.requested);
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.Data()[0], u'\0');
  }
}

TEST(ExpansionBufferTest, GrowsByDoublingAndKeepsASpareUnit) {
  pt::ResetAll();
  const std::u16string units(300, u'u');
  CExpansionBuffer buffer(100);
  ASSERT_TRUE(buffer.Append(units.c_str(), 98));  // needs 99 of 100
  EXPECT_EQ(buffer.Capacity(), 100);
  EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), 0);
  ASSERT_TRUE(buffer.Append(units.c_str(), 1));  // needs 100: grows
  EXPECT_EQ(buffer.Capacity(), 200);
  EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), 1);
  ASSERT_TRUE(buffer.Append(units.c_str(), 300));  // needs 400: 200 -> 400 -> 800
  EXPECT_EQ(buffer.Capacity(), 800);
  EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), 2);
  EXPECT_EQ(buffer.Length(), 399);
  EXPECT_EQ(std::u16string(buffer.Data()), std::u16string(399, u'u'));
  ASSERT_TRUE(buffer.AppendString(u""));
  EXPECT_EQ(buffer.Length(), 399);
  EXPECT_FALSE(buffer.AppendString(nullptr));
}

TEST(ExpansionBufferTest, RefusesCountsThatOverflowOrExceedTheLargestCapacity) {
  pt::ResetAll();
  const int taskMemBefore = pt::Held().taskMemBlocks;
  {
    const char16_t unit = u'u';
    CExpansionBuffer buffer(200);
    ASSERT_TRUE(buffer.Append(&unit, 1));
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // None of these may read the source or ask for memory.
    for (std::int32_t count : {max, max - 1, max - 2, -1, -1000, 0x7FFFFF00}) {
      SCOPED_TRACE(count);
      EXPECT_FALSE(buffer.Append(&unit, count));
    }
    EXPECT_EQ(pt::CallCount("CoTaskMemRealloc"), 0);
    EXPECT_EQ(buffer.Length(), 1);
    EXPECT_EQ(buffer.Capacity(), 200);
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
    const std::u16string units(150, u'u');
    pt::FailCall("CoTaskMemRealloc", 1, 0);
    EXPECT_FALSE(buffer.Append(units.c_str(), 150));
  }
  pt::ClearFaults();
  EXPECT_EQ(pt::Held().taskMemBlocks, taskMemBefore);
}

}  // namespace
}  // namespace messages::testing
