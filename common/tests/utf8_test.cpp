// UTF-8 and UTF-16 (utf8.h): the well-formed sequences, what one ill-formed
// sequence covers (its maximal subpart: one U+FFFD for a lenient decoder),
// the two readings of encoded surrogates, and the pairs both ways.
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

}  // namespace
}  // namespace common
