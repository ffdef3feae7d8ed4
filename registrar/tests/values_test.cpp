// The value writer on the emulated registry: exact types and bytes of S, M,
// D and B texts, the type letters, long values and their allocations' failures,
// refused texts that write nothing, and failures of the platform.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "platform/testing/registry_values.h"
#include "registrar/key_holder.h"
#include "registrar/script_parser.h"

namespace messages {
namespace {

namespace pt = platform::testing;
using platform::DISP_E_EXCEPTION;
using platform::DWORD;
using platform::E_FAIL;
using platform::HKEY_CURRENT_USER;
using platform::REG_BINARY;
using platform::REG_DWORD;
using platform::REG_MULTI_SZ;
using platform::REG_SZ;
using platform::S_OK;
using Bytes = std::vector<std::uint8_t>;

// The path under which the emulated registry snapshot lists the key that SetUp creates below
// HKEY_CURRENT_USER.
const std::u16string kKeyPath = u"HKEY_CURRENT_USER\\Values";

// The bytes the registry holds for units written as a list
// (platform/testing/registry_values.h).
using platform::testing::UnitBytes;
// Lets an expected value list its units one by one, zeros included; UnitBytes turns them into the
// bytes the registry holds.
Bytes Units(std::initializer_list<char16_t> units) {
  return UnitBytes({units.begin(), units.size()});
}

// Scans a fresh snapshot of the whole emulated registry for a value named name under kKeyPath and
// returns a copy of it. Returns nullopt when the key or the value is absent. The default value is
// found under the empty name.
std::optional<platform::RegistryValue> FindValue(const std::u16string& name) {
  for (const auto& key : pt::SnapshotRegistry().keys) {
    if (key.path != kKeyPath) continue;
    for (const auto& value : key.values) {
      if (value.name == name) return value;
    }
  }
  return std::nullopt;
}

// What one WriteValue call leaves behind, so that tests can check both its status and how far the
// parser read.
struct Outcome {
  platform::HRESULT hr;
  std::u16string token;  // the caller's token buffer afterwards
  std::u16string rest;   // the text from the position on
};

class ValuesTest : public platform::testing::LeakCheckedTest {
 protected:
  // Each test starts with HKEY_CURRENT_USER\Values created and held open in m_key; a non-zero code
  // stops the test.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(m_key.CreateKey(HKEY_CURRENT_USER, u"Values"), 0);
  }
  void TearDown() override {
    static_cast<void>(m_key.CloseKey());  // the leak check judges the close
    LeakCheckedTest::TearDown();
  }

  // Runs WriteValue with the position just after an "=" and `text` following.
  Outcome Write(const char16_t* valueName, const std::u16string& text) {
    // Kept in a member so the text stays alive while the parser's position points into it.
    m_text = text;
    // No registrar is given here: these tests call WriteValue directly and pass the key holder to
    // it.
    CScriptParser parser(nullptr);
    parser.SetPosition(m_text.c_str());
    // The buffer starts as "=", as if the assignment sign had just been read. On success
    // WriteValue leaves the following token here; the failing cases expect "=" untouched.
    char16_t token[TokenBufferLength] = u"=";
    const platform::HRESULT hr = parser.WriteValue(m_key, valueName, token);
    // rest is copied from the parser's position before the parser goes out of scope.
    return {hr, token, parser.Position()};
  }

  CKeyHolder m_key;
  std::u16string m_text;
};

// ---- Texts that are written ------------------------------------------------

struct WrittenCase {
  const char* name;
  std::u16string text;  // after the "=", followed by " next rest"
  DWORD type;
  Bytes bytes;
};

// Each text is written as value v. Numbers are stored in little-endian order: 305419896 is
// 0x12345678, stored as 78 56 34 12. In M texts the two characters backslash and 0 separate
// strings, and the list ends at the first empty string, so a leading separator gives an empty list
// and 'a\0\0b' keeps only a. Any other backslash is kept as written. B texts are pairs of hex
// digits, so 0aFF gives 0x0A 0xFF.
const WrittenCase kWrittenCases[] = {
    {"dword", u"d 7", REG_DWORD, {7, 0, 0, 0}},
    {"dword_largest", u"D 4294967295", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"dword_byte_order", u"d 305419896", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
    {"dword_quoted", u"d '12'", REG_DWORD, {12, 0, 0, 0}},
    {"string", u"s 'Messages'", REG_SZ, UnitBytes(std::u16string(u"Messages\0", 9))},
    {"string_empty", u"S ''", REG_SZ, Units({0})},
    {"string_apostrophe", u"s 'it''s'", REG_SZ, UnitBytes(std::u16string(u"it's\0", 5))},
    {"string_bare", u"s bare", REG_SZ, UnitBytes(std::u16string(u"bare\0", 5))},
    {"string_blanks_kept", u"s ' a\tb '", REG_SZ, UnitBytes(std::u16string(u" a\tb \0", 6))},
    {"string_backslash_zero_kept", u"s 'a\\0b'", REG_SZ, UnitBytes(std::u16string(u"a\\0b\0", 5))},
    {"multi_two", u"m 'a\\0b'", REG_MULTI_SZ, Units({u'a', 0, u'b', 0, 0})},
    {"multi_empty", u"M ''", REG_MULTI_SZ, Units({0})},
    {"multi_trailing_separator", u"m 'a\\0'", REG_MULTI_SZ, Units({u'a', 0, 0})},
    {"multi_leading_separator", u"m '\\0a'", REG_MULTI_SZ, Units({0})},
    {"multi_double_separator", u"m 'a\\0\\0b'", REG_MULTI_SZ, Units({u'a', 0, 0})},
    {"multi_other_escape_kept", u"m 'a\\1'", REG_MULTI_SZ, Units({u'a', u'\\', u'1', 0, 0})},
    {"multi_final_backslash_kept", u"m 'a\\'", REG_MULTI_SZ, Units({u'a', u'\\', 0, 0})},
    {"multi_three", u"m 'one\\0two\\0three'", REG_MULTI_SZ,
     UnitBytes(std::u16string(u"one\0two\0three\0\0", 15))},
    {"binary", u"b 0aFF", REG_BINARY, {0x0A, 0xFF}},
    {"binary_all_digits",
     u"B 0123456789abcdefABCDEF",
     REG_BINARY,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
    {"binary_empty", u"b ''", REG_BINARY, {}},
};

class ValuesWrittenTest : public ValuesTest, public ::testing::WithParamInterface<WrittenCase> {};

// Test names come from each case's name field.
TEST_P(ValuesWrittenTest, ExactTypeAndBytes) {
  const WrittenCase& c = GetParam();
  // The suffix shows that exactly one token after the value is read: next lands in the token
  // buffer, and " rest" stays unread.
  const Outcome out = Write(u"v", c.text + u" next rest");
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.token, u"next");
  EXPECT_EQ(out.rest, u" rest");
  const auto value = FindValue(u"v");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, c.type);
  EXPECT_EQ(value->data, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, ValuesWrittenTest, ::testing::ValuesIn(kWrittenCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ValuesTest, NoValueNameWritesTheDefaultValue) {
  // A null value name writes the key's default value. Its 18 bytes are the 8 units of Messages
  // plus the terminator, at 2 bytes each.
  const Outcome out = Write(nullptr, u"s 'Messages' }");
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.token, u"}");
  const auto value = FindValue(u"");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, REG_SZ);
  EXPECT_EQ(value->data.size(), 18u);
}

TEST_F(ValuesTest, LongestTextIsWrittenWhole) {
  // TokenBufferLength - 2 units is the longest token the reader accepts, so the whole text plus
  // its terminator must reach the registry.
  const std::u16string text(TokenBufferLength - 2, u'x');
  const Outcome out = Write(u"v", u"s " + text + u" }");
  EXPECT_EQ(out.hr, S_OK);
  const auto value = FindValue(u"v");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data, UnitBytes(text + std::u16string(1, u'\0')));
}

TEST_F(ValuesTest, ValueIsWrittenEvenWhenNoTokenFollows) {
  // The value is written before the reader looks for the next token, so a missing token fails the
  // call but leaves the value in place.
  const Outcome out = Write(u"v", u"d 7   ");
  EXPECT_EQ(out.hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(FindValue(u"v").has_value());
}

// ---- Texts that are refused --------------------------------------------------

struct RefusedCase {
  const char* name;
  std::u16string text;  // after the "="
  platform::HRESULT hr;
  std::u16string rest;  // where the position stops
};

// rest is where the parser's position stops. A wrong type letter fails before the value is read,
// so the value's text remains. A bare text one unit longer than the limit fails with its last unit
// unread. B and D texts are read whole and refused afterwards, which leaves " next".
const RefusedCase kRefusedCases[] = {
    // The type letter: the text after a wrong one is not read.
    {"type_sz", u"SZ 'x' next", DISP_E_EXCEPTION, u" 'x' next"},
    {"type_unknown", u"q 'x' next", DISP_E_EXCEPTION, u" 'x' next"},
    {"type_quoted_empty", u"'' 'x' next", DISP_E_EXCEPTION, u" 'x' next"},
    {"type_missing", u"   ", DISP_E_EXCEPTION, u""},
    {"text_missing", u"s   ", DISP_E_EXCEPTION, u""},
    {"text_unterminated", u"s 'abc", DISP_E_EXCEPTION, u""},
    {"text_too_long", u"s " + std::u16string(TokenBufferLength - 1, u'x'), DISP_E_EXCEPTION,
     std::u16string(1, u'x')},
    // B texts that are not pairs of hexadecimal digits.
    {"binary_odd", u"b abc next", E_FAIL, u" next"},
    {"binary_one_digit", u"b 0 next", E_FAIL, u" next"},
    {"binary_non_digits", u"b zz next", E_FAIL, u" next"},
    {"binary_non_digit_high", u"b g1 next", E_FAIL, u" next"},
    {"binary_non_digit_low", u"b 1g next", E_FAIL, u" next"},
    {"binary_blank_inside", u"b '0 1F' next", E_FAIL, u" next"},
    // D texts that the number conversion does not accept.
    {"dword_not_a_number", u"d abc next", platform::DISP_E_TYPEMISMATCH, u" next"},
    {"dword_empty", u"d '' next", platform::DISP_E_TYPEMISMATCH, u" next"},
    {"dword_trailing_letters", u"d 7x next", platform::DISP_E_TYPEMISMATCH, u" next"},
    {"dword_out_of_range", u"d 4294967296 next", platform::DISP_E_OVERFLOW, u" next"},
};

class ValuesRefusedTest : public ValuesTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ValuesRefusedTest, StatusAndNothingWritten) {
  const RefusedCase& c = GetParam();
  // Reset so that the call counts below cover only this Write.
  pt::ResetCallLog();
  const Outcome out = Write(u"v", c.text);
  EXPECT_EQ(out.hr, c.hr);
  EXPECT_EQ(out.token, u"=") << "the token after the assignment is not read";
  EXPECT_EQ(out.rest, c.rest);
  EXPECT_FALSE(FindValue(u"v").has_value());
  // A refused text reaches neither the registry write nor the heap.
  EXPECT_EQ(pt::CallCount("RegSetValueExW"), 0);
  EXPECT_EQ(pt::CallCount("malloc"), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, ValuesRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- Type letters and digits -------------------------------------------------

TEST(ValueTypeFromLetterTest, LettersInAnyCase) {
  struct Row {
    const char16_t* letter;
    bool accepted;
    platform::VARTYPE type;
  };
  // Only a single letter, S, M, D or B, in either case, is accepted. A longer token, an empty one,
  // one with a trailing blank, or a null pointer is refused.
  const Row rows[] = {
      {u"S", true, platform::VT_BSTR},
      {u"s", true, platform::VT_BSTR},
      {u"M", true, platform::VT_BSTR | platform::VT_BYREF},
      {u"m", true, platform::VT_BSTR | platform::VT_BYREF},
      {u"D", true, platform::VT_UI4},
      {u"d", true, platform::VT_UI4},
      {u"B", true, platform::VT_UI1},
      {u"b", true, platform::VT_UI1},
      {u"SZ", false, 0},
      {u"DWORD", false, 0},
      {u"", false, 0},
      {u"x", false, 0},
      {u"s ", false, 0},
      {nullptr, false, 0},
  };
  for (const Row& row : rows) {
    // A sentinel that a refused letter must leave as it is.
    platform::VARTYPE type = 0xBEEF;
    EXPECT_EQ(ValueTypeFromLetter(row.letter, &type), row.accepted);
    EXPECT_EQ(type, row.accepted ? row.type : 0xBEEF) << "a refused letter leaves the type alone";
  }
}

TEST(HexDigitValueTest, DigitsAndEverythingElse) {
  const std::u16string digits = u"0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  // Each digit maps to its value; a to f and A to F alike give 10 to 15.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]);
  // Neighbours of the digit ranges, other scripts' digits, and the extremes.
  for (char16_t other : {u'/', u':', u'@', u'G', u'`', u'g', u'z', u' ', u'\0', u'\u0660',
                         u'\uFF10', u'\uFF21', u'\uFFFF', static_cast<char16_t>(0x130)}) {
    // Neighbours of each digit range, digits of other scripts, blanks, zero and the largest unit
    // all give 0, the same as the digit 0.
    EXPECT_EQ(HexDigitValue(other), 0) << static_cast<int>(other);
  }
}

// ---- Long values ----------------------------------------------------------------

// Values around the sizes where the value writer's buffers may move from
// their inline areas to the heap: each is written whole, the heap holds
// nothing of it afterwards, and when an allocation of the write fails the
// value writer reports it (E_FAIL for a binary value, E_OUTOFMEMORY for a
// list) and writes nothing.
struct SizeCase {
  const char* name;
  char letter;
  // For B texts this is the number of hex digits, so the value holds half as many bytes.
  std::size_t units;  // length of the text
};

// Binary texts of 512 and 514 digits give 256 and 257 bytes; 4094 units is the longest token the
// reader takes.
const SizeCase kSizeCases[] = {
    {"multi_126", 'm', 126},    {"multi_127", 'm', 127},  {"multi_4094", 'm', 4094},
    {"binary_512", 'b', 512},   {"binary_514", 'b', 514}, {"binary_4094", 'b', 4094},
    {"string_4094", 's', 4094},
};

class ValuesSizeTest : public ValuesTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ValuesSizeTest, WrittenWholeOrNotAtAll) {
  const SizeCase& c = GetParam();
  // All units are 'a', so each B pair aa becomes the byte 0xAA.
  const std::u16string text(c.units, u'a');
  const std::u16string assignment =
      std::u16string(1, static_cast<char16_t>(c.letter)) + u" " + text + u" }";
  pt::ResetCallLog();
  const Outcome out = Write(u"v", assignment);
  EXPECT_EQ(out.hr, S_OK);
  // The held heap blocks must equal those at m_held.Start(), so the write must free whatever it
  // allocated.
  EXPECT_EQ(pt::Held().heapBlocks, m_held.Start().heapBlocks)
      << "the heap block is freed before returning";
  // The allocations seen in the successful write. Below, each one in turn is made to fail; when
  // there were none, the loop does not run.
  const int allocations = pt::CallCount("malloc");
  for (int nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    // The value from the previous write is deleted, so a failed write cannot pass for one that
    // succeeded.
    ASSERT_EQ(platform::RegDeleteValueW(m_key.Handle(), u"v"), platform::ERROR_SUCCESS);
    // Makes only the nth malloc of the next write fail.
    pt::FailCall("malloc", nth, 0);
    const Outcome failed = Write(u"v", assignment);
    // Faults are cleared before the checks, so FindValue and the heap count run normally.
    pt::ClearFaults();
    EXPECT_EQ(failed.hr, c.letter == 'b' ? platform::E_FAIL : platform::E_OUTOFMEMORY);
    EXPECT_FALSE(FindValue(u"v").has_value());
    EXPECT_EQ(pt::Held().heapBlocks, m_held.Start().heapBlocks);
  }
  // With no fault left the write must succeed again, so its bytes can be checked; the S case is
  // only checked for presence.
  ASSERT_EQ(Write(u"v", assignment).hr, S_OK);
  const auto value = FindValue(u"v");
  ASSERT_TRUE(value.has_value());
  if (c.letter == 'b') {
    // For example, 512 digits give 256 bytes of 0xAA.
    EXPECT_EQ(value->data, Bytes(c.units / 2, 0xAA));
  } else if (c.letter == 'm') {
    // The text's units followed by two zeros, one ending the string and one ending the list.
    EXPECT_EQ(value->data, UnitBytes(text + std::u16string(2, u'\0')));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ValuesSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- Failures of the platform --------------------------------------------------

struct PlatformFaultCase {
  const char* name;
  std::u16string text;  // after the "=", followed by " next"
  const char* call;
  std::int32_t code;
  platform::HRESULT hr;
};

// code is what the faulted call returns, and hr is the status WriteValue must report. Registry
// write errors come back as HRESULT_FROM_WIN32 of their code, for example 0x80070005 for access
// denied. The number conversion's status is passed on unchanged.
const PlatformFaultCase kPlatformFaultCases[] = {
    {"string_set_fails", u"s 'x'", "RegSetValueExW", platform::ERROR_ACCESS_DENIED,
     static_cast<platform::HRESULT>(0x80070005)},
    {"dword_set_fails", u"d 7", "RegSetValueExW", platform::ERROR_ACCESS_DENIED,
     static_cast<platform::HRESULT>(0x80070005)},
    {"multi_set_fails", u"m 'a\\0b'", "RegSetValueExW", platform::ERROR_OUTOFMEMORY,
     platform::E_OUTOFMEMORY},
    {"binary_set_fails", u"b 00", "RegSetValueExW", platform::ERROR_INVALID_PARAMETER,
     platform::E_INVALIDARG},
    {"dword_conversion_fails", u"d 7", "VarUI4FromStr", platform::E_OUTOFMEMORY,
     platform::E_OUTOFMEMORY},
    // Scratch buffers that cannot take their heap block: ValuesSizeTest.
};

class ValuesPlatformFaultTest : public ValuesTest,
                                public ::testing::WithParamInterface<PlatformFaultCase> {};

TEST_P(ValuesPlatformFaultTest, StatusAndTheNextTokenIsNotRead) {
  const PlatformFaultCase& c = GetParam();
  // Only the first call to c.call fails.
  pt::FailCall(c.call, 1, c.code);
  const Outcome out = Write(u"v", c.text + u" next");
  EXPECT_EQ(out.hr, c.hr);
  // A failed write leaves the token buffer as "=" and the position just after the value text.
  EXPECT_EQ(out.token, u"=");
  EXPECT_EQ(out.rest, u" next");
  EXPECT_FALSE(FindValue(u"v").has_value());
}

INSTANTIATE_TEST_SUITE_P(Faults, ValuesPlatformFaultTest, ::testing::ValuesIn(kPlatformFaultCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ValuesTest, KeyOpenedForReadingOnlyRefusesTheValue) {
  CKeyHolder readOnly;
  // Opened with KEY_READ only, so the registry refuses the write with access denied, reported as
  // 0x80070005.
  ASSERT_EQ(readOnly.OpenKey(HKEY_CURRENT_USER, u"Values", platform::KEY_READ), 0);
  CScriptParser parser(nullptr);
  const std::u16string text = u"s 'x' next";
  parser.SetPosition(text.c_str());
  char16_t token[TokenBufferLength] = u"=";
  EXPECT_EQ(parser.WriteValue(readOnly, u"v", token), static_cast<platform::HRESULT>(0x80070005));
  EXPECT_EQ(std::u16string(token), u"=");
  EXPECT_FALSE(FindValue(u"v").has_value());
}

// ---- The holder's value writers ------------------------------------------------

TEST_F(ValuesTest, HolderWritersGiveExactBytes) {
  // The holder stores the type it is given; the string's bytes include its terminator.
  EXPECT_EQ(m_key.WriteString(u"s", u"ab", platform::REG_EXPAND_SZ), 0);
  // Stored little-endian: 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(m_key.WriteNumber(u"n", 0x01020304u), 0);
  EXPECT_EQ(m_key.WriteMultiString(u"m", u"a\0\0b\0\0"), 0);  // stops at the first empty string
  const platform::BYTE raw[] = {0, 0xFF, 7};
  EXPECT_EQ(m_key.WriteBytes(u"b", platform::REG_NONE, raw, 2), 0);  // as given, no terminator
  auto value = FindValue(u"s");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, platform::REG_EXPAND_SZ);
  EXPECT_EQ(value->data, Units({u'a', u'b', 0}));
  value = FindValue(u"n");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data, (Bytes{4, 3, 2, 1}));
  value = FindValue(u"m");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data, Units({u'a', 0, 0}));
  value = FindValue(u"b");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, platform::REG_NONE);
  EXPECT_EQ(value->data, (Bytes{0, 0xFF}));
}

TEST_F(ValuesTest, HolderWritersRefuseNullTextsWithoutCallingThePlatform) {
  // The holder refuses null texts itself with ERROR_INVALID_PARAMETER, so no registry write is
  // logged.
  pt::ResetCallLog();
  EXPECT_EQ(m_key.WriteString(u"s", nullptr, REG_SZ), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m_key.WriteMultiString(u"m", nullptr), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(pt::CallCount("RegSetValueExW"), 0);
}

TEST_F(ValuesTest, EmptyHolderPassesThePlatformsCode) {
  CKeyHolder empty;
  // A holder that never opened a key passes on the platform's ERROR_INVALID_HANDLE from the write.
  EXPECT_EQ(empty.WriteNumber(u"n", 1), platform::ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace messages
