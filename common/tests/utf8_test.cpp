// UTF-8 and UTF-16 (utf8.h): the well-formed sequences, what one ill-formed
// sequence covers (its maximal subpart: one U+FFFD for a lenient decoder),
// the two readings of encoded surrogates, the pairs both ways, and the
// encoder's named choices (unpaired surrogates, line breaks) on every kind
// of units it takes.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Utf8Test, DecodesOneSequenceOrTellsItsMaximalSubpart) {
  struct Case {
    const char* label;
    std::string bytes;
    Utf8Surrogates surrogates;
    bool wellFormed;
    std::uint32_t codePoint;  // when well-formed
    std::size_t length;
  };
  constexpr auto kIll = Utf8Surrogates::kIllFormed;
  const Case cases[] = {
      {"ascii", "a", kIll, true, 'a', 1},
      {"two bytes", "\xC3\xA9", kIll, true, 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", kIll, true, 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x98\x80", kIll, true, 0x1F600, 4},
      {"highest", "\xF4\x8F\xBF\xBF", kIll, true, 0x10FFFF, 4},
      {"continuation alone", "\x80", kIll, false, 0, 1},
      {"overlong lead", "\xC0\xAF", kIll, false, 0, 1},
      {"lead past F4", "\xF5\x80\x80\x80", kIll, false, 0, 1},
      {"overlong three", "\xE0\x9F\xBF", kIll, false, 0, 1},
      {"overlong four", "\xF0\x8F\xBF\xBF", kIll, false, 0, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kIll, false, 0, 1},
      {"cut after two of three", "\xE2\x82z", kIll, false, 0, 2},
      {"cut after three of four", "\xF0\x9F\x98", kIll, false, 0, 3},
      {"surrogate refused", "\xED\xA0\x80", kIll, false, 0, 1},
      {"surrogate decoded", "\xED\xA0\x80", Utf8Surrogates::kDecoded, true, 0xD800, 3},
      {"below surrogates", "\xED\x9F\xBF", kIll, true, 0xD7FF, 3},
  };
  for (const Case& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8At(c.bytes, 0, c.surrogates);
    EXPECT_EQ(sequence.wellFormed, c.wellFormed) << c.label;
    if (c.wellFormed) EXPECT_EQ(sequence.codePoint, c.codePoint) << c.label;
    EXPECT_EQ(sequence.length, c.length) << c.label;
  }
}

TEST(Utf8Test, ConvertsBothWaysWithPairsAndRefusesIllFormedUtf8) {
  std::u16string units;
  ASSERT_TRUE(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80z", units));
  EXPECT_EQ(units, u"a\u00e9\U0001F600z");
  EXPECT_EQ(Utf16ToUtf8(units), "a\xC3\xA9\xF0\x9F\x98\x80z");
  // Unpaired surrogates are written as they stand; UTF-8 input refuses them.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', char16_t{0xDC00}, char16_t{0xD800}}),
            "x\xED\xB0\x80\xED\xA0\x80");
  for (const char* bad : {"\xED\xA0\x80", "a\xFF", "\xC3", "\xE0\x80\x80"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad, units)) << bad;
  }
}

TEST(Utf8Test, EncodesUnpairedSurrogatesAndLineBreaksAsTheCallerNames) {
  struct Case {
    const char* label;
    std::u16string text;
    LoneSurrogates lone;
    LineBreaks breaks;
    std::string utf8;
  };
  const std::u16string lone{u'a', char16_t{0xDC00}, u'b', char16_t{0xD800}};
  const std::u16string reversed{char16_t{0xDE00}, char16_t{0xD83D}};  // low then high: no pair
  // Long enough that the blocks of eight ASCII units meet what they stop at.
  const std::u16string crlf = u"0123456789\r\nabcdefgh\r\rx\r\n";
  const Case cases[] = {
      {"lone as they stand", lone, LoneSurrogates::kAsTheyStand, LineBreaks::kAsStored,
       "a\xED\xB0\x80"
       "b\xED\xA0\x80"},
      {"lone replaced", lone, LoneSurrogates::kReplaced, LineBreaks::kAsStored,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"reversed pair replaced", reversed, LoneSurrogates::kReplaced, LineBreaks::kAsStored,
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"pair", u"\U0001F600 12345678\u00e9", LoneSurrogates::kReplaced, LineBreaks::kAsStored,
       "\xF0\x9F\x98\x80 12345678\xC3\xA9"},
      {"CR LF stored", crlf, LoneSurrogates::kReplaced, LineBreaks::kAsStored,
       "0123456789\r\nabcdefgh\r\rx\r\n"},
      {"CR LF as LF, a CR alone kept", crlf, LoneSurrogates::kReplaced, LineBreaks::kLinefeed,
       "0123456789\nabcdefgh\r\rx\n"},
      {"empty", u"", LoneSurrogates::kReplaced, LineBreaks::kLinefeed, ""},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendUtf8(out, std::u16string_view(c.text), c.lone, c.breaks);
    EXPECT_EQ(out, "<" + c.utf8) << c.label;
    // The same units stored as UTF-16LE bytes.
    std::string bytes;
    for (char16_t unit : c.text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    out.clear();
    AppendUtf8(out,
               Utf16LeUnits{reinterpret_cast<const std::uint8_t*>(bytes.data()), c.text.size()},
               c.lone, c.breaks);
    EXPECT_EQ(out, c.utf8) << c.label << " (UTF-16LE bytes)";
  }
  // Longer than the encoder's buffer, all of it past ASCII.
  const std::u16string euros(1000, u'\u20AC');
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\xE2\x82\xAC";
  EXPECT_EQ(Utf16ToUtf8(euros), expected);
  const std::uint8_t latin1[] = {'c', 'a', 'f', 0xE9, 0x80};
  std::string out;
  AppendUtf8(out, Latin1Units{latin1, sizeof latin1}, LoneSurrogates::kReplaced);
  EXPECT_EQ(out, "caf\xC3\xA9\xC2\x80");
}

}  // namespace
}  // namespace common
