// The message-table reader on single entries: the text up to the first NUL
// unit, and whether the entry ends in its terminator (and nothing but NULs
// after it), as the static checks of the product require.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/resource_formats.h"

namespace pe {
namespace {

// A table of one block holding one entry with the given flags and payload.
std::vector<std::uint8_t> OneEntry(std::uint16_t flags, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 16, 0, 0, 0};
  const std::size_t length = 4 + payload.size();
  bytes.insert(bytes.end(),
               {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(flags), 0});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// UTF-16LE units of ASCII text, with `\0` for a NUL unit.
std::vector<std::uint8_t> Units(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  return bytes;
}

TEST(MessageTableTest, TellsTerminatedUnicodeEntriesFromOthers) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::u16string text;
    bool terminated;
  };
  std::vector<std::uint8_t> oddTail = Units(std::string("ab\0", 3));
  oddTail.push_back(0);
  const Case cases[] = {
      {"terminator and padding", Units(std::string("abcdef\0\0", 8)), u"abcdef", true},
      {"terminator only", Units(std::string("abc\0", 4)), u"abc", true},
      {"no terminator", Units("abcd"), u"abcd", false},
      {"no terminator, text fills the entry", Units("abcdefgh"), u"abcdefgh", false},
      {"empty payload", {}, u"", false},
      {"text after the terminator", Units(std::string("ab\0c", 4)), u"ab", false},
      {"half a unit after the terminator", oddTail, u"ab", false},
      {"half a unit instead of a terminator", {'a', 0, 'b', 0, 0}, u"ab", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = OneEntry(1, c.payload);
    const MessageTable table = ParseMessageTable(ByteView(bytes));
    ASSERT_EQ(table.entries.size(), 1u) << c.what;
    EXPECT_EQ(table.entries[0].id, 7u) << c.what;
    EXPECT_EQ(table.entries[0].text, c.text) << c.what;
    EXPECT_EQ(table.entries[0].terminated, c.terminated) << c.what;
    EXPECT_EQ(table.end, bytes.size()) << c.what;
  }
}

}  // namespace
}  // namespace pe
