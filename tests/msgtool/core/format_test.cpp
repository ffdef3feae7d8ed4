// msgtool's formatter against what FormatMessageW gives (the expected texts
// are the platform's, as the differential test checks them under wine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "tools/msgtool/core/format.h"

namespace msgtool {
namespace {

// One formatter call and its expected text. Each case keeps the defaults (width 0, replace mode,
// 64-bit pointers) unless it sets them.
struct Case {
  const char16_t* text;
  std::vector<std::u16string> args;
  const char16_t* expected;  // nullptr: the call fails
  // Width is the first field of FormatOptions. The line-width cases set it to 10, 5, 1 or
  // kNoWrapWidth.
  unsigned width = 0;
  InsertMode mode = InsertMode::kReplace;
  unsigned pointerBits = 64;
};

// Eleven words so that %1 to %11 all resolve. "%100" then reads as %10 followed by a literal "0",
// giving "100".
const std::vector<std::u16string> kWords = {u"ONE", u"TWO", u"THREE", u"4",  u"5", u"6",
                                            u"7",   u"8",   u"9",     u"10", u"11"};

// Runs each case through FormatMessageText. A nullptr expectation needs both a failed call and a
// non-empty error. Otherwise ASSERT_TRUE stops the rest of the list at the first failed call, and
// the output is compared as UTF-8 so a mismatch prints readably.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::u16string out;
    std::string error;
    FormatOptions options{c.width, c.mode, c.pointerBits};
    bool ok = FormatMessageText(c.text, c.args, options, out, error);
    // The label names the case by its text and width, since many cases share one test.
    std::string label = common::Utf16ToUtf8(c.text) + " (width " + std::to_string(c.width) + ")";
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << label << " gave " << common::Utf16ToUtf8(out);
      EXPECT_FALSE(error.empty()) << label;
    } else {
      ASSERT_TRUE(ok) << label << ": " << error;
      EXPECT_EQ(common::Utf16ToUtf8(out), common::Utf16ToUtf8(c.expected)) << label;
    }
  }
}

// %0 ends the output ("a%0b" gives "a"), and bare newlines of any kind become \r\n. A % at the
// very end fails, even after an insert.
TEST(FormatTest, Escapes) {
  Check({
      {u"a%0b", {}, u"a"},
      {u"a%%b%.c%!d% e%xf%Ag", {}, u"a%b.c!d exfAg"},
      {u"a%tb%rc%nd", {}, u"a\tb\rc\r\nd"},
      {u"a\r\nb\nc\rd\r\r\ne", {}, u"a\r\nb\r\nc\r\nd\r\n\r\ne"},
      {u"%\r\nx", {}, u"\r\r\nx"},
      {u"a%", {}, nullptr},
      {u"a%1%", kWords, nullptr},
      {u"ab", {}, u"ab"},
  });
}

// A missing or too-short argument array and a %n conversion must fail here, although the platform
// behaves differently in those cases.
TEST(FormatTest, Inserts) {
  Check({
      {u"%1%2", kWords, u"ONETWO"},
      {u"%9%10%11", kWords, u"91011"},
      {u"%100", kWords, u"100"},
      {u"%1!s!x", kWords, u"ONEx"},
      {u"%1!-6s!|%1!6s!|%1!.2s!|", kWords, u"ONE   |   ONE|ON|"},
      // Precision 0 writes none of the string; the width still pads.
      {u"%1!.0s!|%1!5.0s!|%1!-4.0S!|%1!.0hs!|%1!.1s!|", kWords, u"|     |    ||O|"},
      {u"%1!.*s!|%3!.*s!|", {u"0", u"TWO", u"-1", u"TWO"}, u"|TWO|"},
      {u"x%1!!", kWords, u"x"},
      {u"%1!s!!x", kWords, u"ONE!x"},
      {u"%1!e! %1!abc! %1!Z!", kWords, u"e abc Z"},
      {u"%1!", kWords, nullptr},
      {u"%1!s", kWords, nullptr},
      // A missing argument: the platform fails without an array, and reads
      // past one that is too short; msgtool fails in both cases.
      {u"%1", {}, nullptr},
      {u"%3", {u"a", u"b"}, nullptr},
      // %n as a printf conversion would have the platform write to memory.
      {u"%1!n!", {u"1"}, nullptr},
      {u"%1!d!", {u"abc"}, nullptr},
  });
}

// The argument's text is parsed as a number before printf-style formatting. "-7" under %u gives
// 4294967289 (2^32 - 7), and "0x1F" parses as 31.
TEST(FormatTest, TypedInsertsReadTheirArgumentAsANumber) {
  Check({
      {u"%1!d! %1!u! %1!x! %1!lx!", {u"-7"}, u"-7 4294967289 fffffff9 fffffff9"},
      {u"%1!I64x! %1!lld! %1!p!", {u"-7"}, u"fffffffffffffff9 -7 FFFFFFFFFFFFFFF9"},
      {u"%1!I64x! %1!lld! %1!p!",
       {u"-7"},
       u"fffffff9 4294967289 FFFFFFF9",
       0,
       InsertMode::kReplace,
       32},
      {u"%1!08X! %1!#x! %1!o! %1!+d! %1!-5d!| %1!5.3d!|",
       {u"0x1F"},
       u"0000001F 0x1f 37 +31 31   |   031|"},
      {u"%1!05x!|%2!05s!|%2!-05s!|%1!-05d!|%1!.5d!|%1!08.3x!|%1!#o!|%1! d!|%1!#X!",
       {u"31", u"ab"},
       u"0001f|000ab|ab   |31   |00031|0000001f|037| 31|0X1F"},
      {u"%1!#x!|%1!.0d!|%1!#o!|%1!+u!", {u"0"}, u"0||0|0"},
      {u"%1!hd! %1!hx! %1!hhd!", {u"0x12345678"}, u"22136 5678 22136"},
      {u"%1!Id! %1!zd! %1!I32d! %1!ld!",
       {u"0x123456789"},
       u"4886718345 4886718345 591751049 591751049"},
      {u"%1!Id!", {u"0x123456789"}, u"591751049", 0, InsertMode::kReplace, 32},
      {u"%1!*s!|%2|%3", {u"8", u"str", u"3rd"}, u"     str|str|3rd"},
      {u"%1!*.*s!|", {u"8", u"2", u"abcdef"}, u"      ab|"},
      {u"%1!*s!|", {u"-6", u"ab"}, u"ab    |"},
      {u"%1!c!%2!C!%3!hc!", {u"0x263A", u"0x263A", u"0x80"}, u"\u263A:\u20AC"},
      {u"%1!S!|%1!hs!|%1!ls!", {u"\u00E9\u263A"}, u"\u00E9?|\u00E9?|\u00E9\u263A"},
      {u"%1!d!", {u"18446744073709551616"}, nullptr},
      {u"%1!99999999d!", {u"1"}, nullptr},
  });
}

// Width 10 breaks lines at spaces. A word longer than the width is cut at 10 units ("abcdefghij").
// Inserted text is placed whole even when it is longer than the width.
TEST(FormatTest, LineWidth) {
  const std::u16string inserted = u"INSERTED TEXT";
  Check({
      {u"one two three four five six seven eight nine ten",
       {},
       u"one two\r\nthree\r\nfour five\r\nsix seven\r\neight\r\nnine ten",
       10},
      {u"abcdefghijklmnopqrstuvwxyz abc", {}, u"abcdefghij\r\nklmnopqrst\r\nuvwxyz\r\nabc", 10},
      {u"aa %1 bb cc dd", {inserted}, u"aa\r\nINSERTED TEXT\r\nbb cc dd", 10},
      {u"%1 bb", {inserted}, u"INSERTED TEXT\r\n bb", 10},
      {u"ab %1!s!cd e", {inserted}, u"ab\r\nINSERTED TEXTc\r\nd e", 10},
      {u"  lead  and   trail  \r\n", {}, u"\r\nlead\r\n and\r\n\r\ntrail\r\n   ", 5},
      {u"ab    cd    ef    gh    ij", {}, u"ab    cd\r\n  ef\r\ngh    ij", 10},
      {u"ab% cd% ef% gh% ij% kl", {}, u"ab cd ef g\r\nh ij kl", 10},
      {u"a\tb c\td e f g h i j", {}, u"a\tb c\td e\r\nf g h i j", 10},
      {u"one two%r three four", {}, u"one two\r three\r\nfour", 10},
      {u"one\r\ntwo\r\nthree%nfour\r\n", {}, u"one two three\r\nfour ", kNoWrapWidth},
      {u"a\r\r\nb\n\rc\n\nd", {}, u"a  b  c  d", kNoWrapWidth},
      {u"x\r\n\r\ny\r\n", {}, u"x\r\n\r\n\r\ny\r\n\r\n", 1},
  });
}

// In ignore mode, inserts and most escapes are copied as written. %n still gives \r\n and %0 still
// ends the output, so " tail" is dropped. A trailing % still fails.
TEST(FormatTest, IgnoredInsertsStayAsWritten) {
  Check({
      {u"%1!s! %% %. %! % %x %n %0 tail", {}, u"%1!s! %% %. %! % %x \r\n ", 0, InsertMode::kIgnore},
      {u"%1!d %2", {}, u"%1!d %2", 0, InsertMode::kIgnore},
      {u"%10!d!", {}, u"%1\r\n0\r\n!\r\nd\r\n!\r\n", 1, InsertMode::kIgnore},
      {u"text%", {}, nullptr, 0, InsertMode::kIgnore},
  });
}

// InsertsOf lists each insert once, sorted by number, with the format from its first use. %% and
// %n are not inserts, and highest is the largest number seen (12).
TEST(FormatTest, SignatureListsEachInsertOnce) {
  InsertSignature s = InsertsOf(u"%2!x! %1 %1!s! %%1 %n%3!*d! %12 %2!x!");
  EXPECT_EQ(s.highest, 12u);
  EXPECT_EQ(common::Utf16ToUtf8(s.Text()), "%1 %2!x! %3!*d! %12");
  EXPECT_EQ(InsertsOf(u"no inserts %% %n").highest, 0u);
}

}  // namespace
}  // namespace msgtool
