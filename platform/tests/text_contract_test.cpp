// Text services on both backends: number conversion, code page conversion,
// the string helpers, GUID text and the thread locale.
#include <cstring>

#include "platform/tests/contract_util.h"
#include "resources/registered_names.h"

namespace contract {
namespace {

// ---- VarUI4FromStr ---------------------------------------------------------

struct NumberCase {
  const char* label;
  const char16_t* text;
  HRESULT status;
  // The value field is compared only on success; in a failing case the output must keep the
  // marker.
  ULONG value;  // when status is S_OK
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.label; }

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ConvertsOrFailsLeavingTheOutput) {
  const NumberCase& c = GetParam();
  ULONG out = kMarker;
  // Both the locale and the flags are 0 for every case, so only the text decides the outcome.
  EXPECT_EQ(VarUI4FromStr(c.text, 0, 0, &out), c.status) << common::Utf16ToUtf8(c.text);
  EXPECT_EQ(out, c.status == S_OK ? c.value : kMarker) << common::Utf16ToUtf8(c.text);
}

// Fractions round half to even: "2.5" gives 2, "3.5" gives 4, and "4294967295.5" rounds up to
// 4294967296, which overflows; "-0.4" rounds to 0 and succeeds. "1,0,0" drops its separators and
// gives 100, "&O17" is octal 15 and "&H10" is hexadecimal 16.
INSTANTIATE_TEST_SUITE_P(
    TextContract, NumberText,
    ::testing::Values(
        NumberCase{"Zero", u"0", S_OK, 0}, NumberCase{"Digits", u"7", S_OK, 7},
        NumberCase{"LeadingZeros", u"00042", S_OK, 42},
        NumberCase{"Largest", u"4294967295", S_OK, 0xFFFFFFFFu},
        NumberCase{"OneTooLarge", u"4294967296", DISP_E_OVERFLOW, 0},
        NumberCase{"FarTooLarge", u"123456789012345678901234567890", DISP_E_OVERFLOW, 0},
        NumberCase{"Empty", u"", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"Blank", u" ", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"Letters", u"abc", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"TrailingLetters", u"12abc", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"CStyleHex", u"0x10", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"LeadingBlanks", u"  12", S_OK, 12},
        NumberCase{"TrailingBlanks", u"12  ", S_OK, 12}, NumberCase{"LeadingTab", u"\t9", S_OK, 9},
        NumberCase{"Plus", u"+5", S_OK, 5}, NumberCase{"MinusZero", u"-0", S_OK, 0},
        NumberCase{"Negative", u"-1", DISP_E_OVERFLOW, 0},
        NumberCase{"OtherBlanks", u"\u00a0\n5", S_OK, 5},
        NumberCase{"SignAlone", u"+", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"TwoMinus", u"--1", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"PlusThenMinus", u"+-1", DISP_E_OVERFLOW, 0},
        NumberCase{"TrailingPlus", u"5+", S_OK, 5},
        NumberCase{"TrailingMinus", u"5-", DISP_E_OVERFLOW, 0},
        NumberCase{"Parentheses", u"(5)", DISP_E_OVERFLOW, 0},
        NumberCase{"Currency", u"$5", S_OK, 5},
        NumberCase{"InnerBlank", u"12 34", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"Thousands", u"1,000", S_OK, 1000},
        NumberCase{"LooseThousands", u"1,0,0", S_OK, 100},
        NumberCase{"LeadingSeparator", u",1", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"PointAlone", u".", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"TrailingPoint", u"1.", S_OK, 1}, NumberCase{"Fraction", u"2.4", S_OK, 2},
        NumberCase{"HalfRoundsToEven", u"2.5", S_OK, 2},
        NumberCase{"HalfRoundsUpToEven", u"3.5", S_OK, 4},
        NumberCase{"HalfBelowOne", u".5", S_OK, 0}, NumberCase{"SmallNegative", u"-0.4", S_OK, 0},
        NumberCase{"LargestPlusHalf", u"4294967295.5", DISP_E_OVERFLOW, 0},
        NumberCase{"Exponent", u"1e3", S_OK, 1000},
        NumberCase{"NegativeExponent", u"1E-1", S_OK, 0},
        NumberCase{"LargeExponent", u"1e10", DISP_E_OVERFLOW, 0},
        NumberCase{"AutomationHex", u"&H10", S_OK, 16},
        NumberCase{"AutomationHexLargest", u"&hFFFFFFFF", S_OK, 0xFFFFFFFFu},
        NumberCase{"AutomationHexTooLarge", u"&H100000000", DISP_E_OVERFLOW, 0},
        NumberCase{"AutomationHexNoDigits", u"&HG", DISP_E_TYPEMISMATCH, 0},
        NumberCase{"AutomationOctal", u"&O17", S_OK, 15}),
    [](const ::testing::TestParamInfo<NumberCase>& caseInfo) { return caseInfo.param.label; });

// ---- MultiByteToWideChar -----------------------------------------------------

struct ConversionCase {
  const char* label;
  UINT codePage;
  DWORD flags;
  std::string bytes;
  // An empty units field marks a case that must fail, returning 0 with `error` as the last error.
  std::u16string units;  // empty: the conversion fails with `error`
  DWORD error;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.label; }

class CodePageConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CodePageConversion, GivesTheUnitsOrTheError) {
  const ConversionCase& c = GetParam();
  WCHAR out[32];
  // The whole buffer is filled with 0x2A so that the check below can tell whether anything was
  // written past the converted units.
  std::fill(std::begin(out), std::end(out), static_cast<WCHAR>(0x2A));
  SetLastError(kMarker);
  const int n = MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(),
                                    static_cast<int>(c.bytes.size()), out, 32);
  if (c.units.empty()) {
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  // A zero or negative count is clamped to an empty string before the comparison.
  EXPECT_EQ(std::u16string(out, n > 0 ? static_cast<std::size_t>(n) : 0u), c.units);
  EXPECT_EQ(out[c.units.size()], 0x2A);  // no terminator added for a counted source
  // Asking for the size gives the same count.
  EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(),
                                static_cast<int>(c.bytes.size()), nullptr, 0),
            static_cast<int>(c.units.size()));
}

constexpr DWORD kMbErrInvalidChars = 0x8;
constexpr DWORD kErrorNoUnicodeTranslation = 1113;

// Bytes that 1252 leaves unassigned pass through as the same code points, an invalid UTF-8 byte
// becomes U+FFFD unless kMbErrInvalidChars is set, and the 4-byte UTF-8 sequence yields 2 units.
INSTANTIATE_TEST_SUITE_P(
    TextContract, CodePageConversion,
    ::testing::Values(
        ConversionCase{"Ascii1252", 1252, 0, "Key = s 'x'", u"Key = s 'x'", 0},
        ConversionCase{"Euro1252", 1252, 0, "\x80\xe9\xff", u"\u20ac\u00e9\u00ff", 0},
        ConversionCase{"Unassigned1252", 1252, 0, "\x81\x8d", u"\u0081\u008d", 0},
        ConversionCase{"Utf8", CP_UTF8, 0, "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac", 0},
        ConversionCase{"Utf8Astral", CP_UTF8, 0, "\xf0\x9f\x98\x80", u"\U0001F600", 0},
        ConversionCase{"Utf8Invalid", CP_UTF8, 0, "a\xffz", u"a\ufffdz", 0},
        ConversionCase{"Utf8InvalidStrict", CP_UTF8, kMbErrInvalidChars, "a\xffz", u"",
                       kErrorNoUnicodeTranslation},
        ConversionCase{"UsAscii", 20127, 0, "plain", u"plain", 0},
        ConversionCase{"ThreadCodePage", CP_THREAD_ACP, 0, "Messages", u"Messages", 0},
        ConversionCase{"EmbeddedZero", 1252, 0, std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                       0},
        ConversionCase{"UnknownCodePage", 12345, 0, "x", u"", ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<ConversionCase>& caseInfo) { return caseInfo.param.label; });

// A source length of 0 fails and leaves the output untouched, and so does a null source with a
// count of 3.
TEST(TextContract, ConvertingNothingFailsWithInvalidParameter) {
  WCHAR out[4] = {0x2A, 0x2A, 0x2A, 0x2A};
  SetLastError(kMarker);
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, "abc", 0, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(out[0], 0x2A);
  SetLastError(kMarker);
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, nullptr, 3, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(TextContract, AZeroTerminatedSourceCountsItsTerminator) {
  WCHAR out[8];
  // A length of -1 makes the call include the terminator, so "abc" gives 3 units plus one, which
  // is 4.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 8), 4);
  EXPECT_EQ(std::u16string(out), u"abc");
}

TEST(TextContract, AShortDestinationFailsWithInsufficientBuffer) {
  WCHAR out[8];
  SetLastError(kMarker);
  // The 6 source bytes need 6 units but only 3 are offered, so nothing partial counts as success.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdef", 6, out, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(TextContract, UsAsciiKeepsTheLowSevenBitsOfHighBytes) {
  WCHAR out[4] = {};
  // 0xE9 masked to its low seven bits is 0x69.
  ASSERT_EQ(MultiByteToWideChar(20127, 0, "\xe9", 1, out, 4), 1);
  EXPECT_EQ(out[0], 0x69);
}

// ---- String helpers ------------------------------------------------------------

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

TEST(TextContract, LstrcmpiWComparesAsciiIgnoringCase) {
  EXPECT_EQ(lstrcmpiW(u"HKCR", u"hkcr"), 0);
  EXPECT_EQ(lstrcmpiW(u"ForceRemove", u"FORCEREMOVE"), 0);
  EXPECT_EQ(Sign(lstrcmpiW(u"abc", u"ABD")), -1);
  EXPECT_EQ(Sign(lstrcmpiW(u"B", u"a")), 1);
  EXPECT_EQ(Sign(lstrcmpiW(u"AppID", u"AppIDs")), -1);
  EXPECT_EQ(Sign(lstrcmpiW(u"", u"a")), -1);
  // Punctuation sorts before letters, whatever their codes.
  EXPECT_EQ(Sign(lstrcmpiW(u"a_", u"ab")), -1);
  EXPECT_EQ(Sign(lstrcmpiW(u"_", u"A")), -1);
  // Null compares equal to null and sorts before any non-null string.
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
  EXPECT_EQ(Sign(lstrcmpiW(nullptr, u"a")), -1);
  EXPECT_EQ(lstrcmpiW(u"", u""), 0);
}

TEST(TextContract, LstrlenWCountsUnits) {
  EXPECT_EQ(lstrlenW(u"Messages"), 8);
  EXPECT_EQ(lstrlenW(u""), 0);
  // A null string counts as length 0, and a character outside the basic plane counts as its 2
  // surrogate units.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"\U0001F600"), 2);
}

TEST(TextContract, CharNextWStepsOneUnitAndStopsAtTheTerminator) {
  const char16_t text[] = u"ab";
  EXPECT_EQ(CharNextW(text), text + 1);
  EXPECT_EQ(CharNextW(text + 1), text + 2);
  // At the terminator the pointer stays where it is, and on a surrogate pair it moves one unit,
  // not one whole character.
  EXPECT_EQ(CharNextW(text + 2), text + 2);
  const char16_t astral[] = u"\U0001F600";
  EXPECT_EQ(CharNextW(astral), astral + 1);
}

// ---- GUID text ---------------------------------------------------------------

TEST(TextContract, StringFromGUID2WritesBracedUpperCaseText) {
  WCHAR buffer[64];
  // The count of 39 is the 38 characters of the braced text plus the terminator.
  EXPECT_EQ(StringFromGUID2(CLSID_StdComponentCategoriesMgr, buffer, 64), 39);
  EXPECT_EQ(std::u16string(buffer), u"{0002E005-0000-0000-C000-000000000046}");
  const GUID mixed = messages::registered::kAppIdGuid;
  // A buffer of exactly 39 units is enough, and the text must equal kAppId character for
  // character, so that constant has to be stored in this same braced upper-case form.
  EXPECT_EQ(StringFromGUID2(mixed, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), messages::registered::kAppId);
}

TEST(TextContract, StringFromGUID2RefusesAShortBuffer) {
  WCHAR buffer[38];
  std::fill(std::begin(buffer), std::end(buffer), static_cast<WCHAR>(0x2A));
  // 38 units leave no room for the terminator, so the call returns 0.
  EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 38), 0);
}

// ---- Thread locale -------------------------------------------------------------

TEST(TextContract, TheThreadLocaleCanBeSetAndRestored) {
  // The locale in effect at the start is saved and set again at the end, so later code on this
  // thread sees it unchanged.
  const LCID saved = GetThreadLocale();
  EXPECT_EQ(SetThreadLocale(0x0407), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  // The default locales are stored as the locales they stand for.
  EXPECT_EQ(SetThreadLocale(LOCALE_USER_DEFAULT), TRUE);
  // The default-locale constants are resolved to a concrete locale before being stored, so reading
  // back never gives the constant itself.
  EXPECT_NE(GetThreadLocale(), LOCALE_USER_DEFAULT);
  EXPECT_EQ(SetThreadLocale(LOCALE_SYSTEM_DEFAULT), TRUE);
  EXPECT_NE(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
  EXPECT_EQ(SetThreadLocale(0x7C7C), FALSE);  // no such locale
  // The refused value does not become the thread locale.
  EXPECT_NE(GetThreadLocale(), 0x7C7Cu);
  EXPECT_EQ(SetThreadLocale(saved), TRUE);
  EXPECT_EQ(GetThreadLocale(), saved);
}

}  // namespace
}  // namespace contract
