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

}  // namespace
}  // namespace messages
