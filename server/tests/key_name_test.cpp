// The bounded key-name builder: texts and numbers up to its capacity edge,
// the terminator inside the buffer, and refusal one unit beyond.
#include "server/key_name.h"

#include <gtest/gtest.h>

#include <string>

namespace messages {
namespace {

TEST(KeyNameBuilder, TakesCapacityMinusOneUnitsAndRefusesOneMore) {
  CKeyNameBuilder<8> exact;
  EXPECT_TRUE(exact.Append(u"abc"));
  EXPECT_TRUE(exact.Append(u"defg"));
  EXPECT_TRUE(exact.Append(u""));
  EXPECT_EQ(std::u16string(exact.Name()), u"abcdefg");
  EXPECT_FALSE(exact.Append(u"h"));

  // A text of the capacity itself has no room for its terminator.
  CKeyNameBuilder<8> full;
  EXPECT_FALSE(full.Append(u"abcdefgh"));
  CKeyNameBuilder<8> split;
  EXPECT_TRUE(split.Append(u"abcd"));
  EXPECT_FALSE(split.Append(u"efgh"));
}

TEST(KeyNameBuilder, NumbersAreLowerCaseHexadecimalWithoutLeadingZeros) {
  struct Case {
    std::uint32_t value;
    const char16_t* text;
  };
  for (const Case& c : {Case{0, u"0"}, Case{9, u"9"}, Case{0x1F, u"1f"}, Case{0x409, u"409"},
                        Case{0xFFFFFFFFu, u"ffffffff"}}) {
    CKeyNameBuilder<9> name;
    EXPECT_TRUE(name.AppendHex(c.value)) << c.value;
    EXPECT_EQ(std::u16string(name.Name()), c.text) << c.value;
  }
  CKeyNameBuilder<9> edge;
  EXPECT_TRUE(edge.Append(u"1.0\\"));
  EXPECT_TRUE(edge.AppendHex(0x409));
  EXPECT_EQ(std::u16string(edge.Name()), u"1.0\\409");
  EXPECT_FALSE(edge.AppendHex(0x10));
  CKeyNameBuilder<8> tooShort;
  EXPECT_FALSE(tooShort.AppendHex(0xFFFFFFFFu));
}

}  // namespace
}  // namespace messages
