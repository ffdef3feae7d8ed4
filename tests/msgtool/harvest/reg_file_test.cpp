// The .reg writer: the export form, byte for byte.
#include "tools/msgtool/harvest/reg_file.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "tests/msgtool/harvest/test_files.h"

namespace msgtool::harvest {
namespace {

using test::Dword;
using test::Multi;
using test::Sz;

// The file's text after its byte order mark, as UTF-8.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  // The file must start with the little-endian UTF-16 byte order mark and hold whole 16-bit units.
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  // Builds each unit from its low byte and then its high byte; a trailing odd byte would stop the
  // loop, but the size check above reports it.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  }
  return common::Utf16ToUtf8(text);
}

// The key name with an apostrophe and quotes is written raw inside the brackets, while value names
// and string data get their backslashes and quotes escaped.
Harvest Sample() {
  platform::RegistryValue binary{u"Bytes", platform::REG_BINARY, {}};
  // With bytes 0 to 39, the first line holds 22 bytes: "\"Bytes\"=hex:" takes 12 columns, and the
  // 22nd comma ends at column 78, past 76, so the line breaks after byte 15 (hex).
  for (int i = 0; i < 40; ++i) binary.data.push_back(static_cast<std::uint8_t>(i));
  platform::RegistryValue cut = Sz(u"Cut", u"ab");
  // Two UTF-16 units with a terminator make six bytes; cut to three (61,00,62) the data is no
  // longer a terminated string and goes out as hex(1).
  cut.data.resize(3);  // no terminator, odd length
  Harvest harvest;
  harvest.keys = {
      {u"HKEY_CURRENT_USER\\Software", {}},
      {u"HKEY_CURRENT_USER\\Software\\It's \"here\"",
       {Sz(u"", u"C:\\Dir\\\"q\"\u00E9"), binary, cut,
        Sz(u"Expand", u"%P%", platform::REG_EXPAND_SZ), Multi(u"List", {u"a", u"b"}),
        Sz(u"Lines", u"a\r\nb"), Dword(u"Num\\ber", 0xA0000007)}},
  };
  // The RemoveAlone form writes these lists, and the Remove form writes removalBesideOtherBuild
  // below.
  harvest.removal.keys = {u"HKEY_CURRENT_USER\\Software\\Gone", u"HKEY_LOCAL_MACHINE\\Gone Too"};
  harvest.removal.values = {{u"HKEY_CURRENT_USER\\Software", u""},
                            {u"HKEY_CURRENT_USER\\Software", u"Old \"one\""},
                            {u"HKEY_CURRENT_USER\\Other", u"X"}};
  harvest.removalBesideOtherBuild.keys = {u"HKEY_CURRENT_USER\\Software\\Gone\\Own"};
  harvest.removalBesideOtherBuild.values = {{u"HKEY_CURRENT_USER\\Other", u"X"}};
  return harvest;
}

TEST(RegFileTest, WritesTheExportForm) {
  const std::string expected =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software]\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\It's \"here\"]\r\n"
      "@=\"C:\\\\Dir\\\\\\\"q\\\"\u00E9\"\r\n"
      "\"Bytes\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
      "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\r\n"
      "\"Cut\"=hex(1):61,00,62\r\n"
      "\"Expand\"=hex(2):25,00,50,00,25,00,00,00\r\n"
      "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\r\n"
      "\"Num\\\\ber\"=dword:a0000007\r\n"
      "\r\n";
  // The Register form writes the keys alone, and a key without values is its header followed by a
  // blank line.
  EXPECT_EQ(Text(WriteRegFile(Sample(), RegForm::Register)), expected);
}

// Alone, the removal deletes what removal deletes where this build is the
// only one registered; otherwise what it deletes beside the other build.
TEST(RegFileTest, WritesTheRemovalForms) {
  struct Case {
    RegForm form;
    const char* expected;
  };
  const Case cases[] = {
      {RegForm::RemoveAlone,
       "Windows Registry Editor Version 5.00\r\n"
       "\r\n"
       "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
       "\r\n"
       "[-HKEY_LOCAL_MACHINE\\Gone Too]\r\n"
       "\r\n"
       "[HKEY_CURRENT_USER\\Software]\r\n"
       "@=-\r\n"
       "\"Old \\\"one\\\"\"=-\r\n"
       "\r\n"
       "[HKEY_CURRENT_USER\\Other]\r\n"
       "\"X\"=-\r\n"
       "\r\n"},
      {RegForm::Remove,
       "Windows Registry Editor Version 5.00\r\n"
       "\r\n"
       "[-HKEY_CURRENT_USER\\Software\\Gone\\Own]\r\n"
       "\r\n"
       "[HKEY_CURRENT_USER\\Other]\r\n"
       "\"X\"=-\r\n"
       "\r\n"},
  };
  // Both forms start with the deleted keys as [-path] headers, then group the deleted values under
  // their key, with the default value written as @.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(WriteRegFile(Sample(), c.form)), c.expected);
  }
}

// Hex data around the line-width boundary, each line as the platform's own
// export (reg export) writes the same value: a line breaks after the comma
// that takes it past 76 columns, and one that ends at column 76 goes on.
TEST(RegFileTest, WrapsHexDataWhereThePlatformsExportDoes) {
  // The data counts up from 1, so each line's last byte shows where the wrap fell.
  auto counting = [](const std::u16string& name, int length) {
    platform::RegistryValue value{name, platform::REG_BINARY, {}};
    for (int i = 1; i <= length; ++i) value.data.push_back(static_cast<std::uint8_t>(i));
    return value;
  };
  struct Case {
    platform::RegistryValue value;
    const char* lines;
  };
  const Case cases[] = {
      // The comma after byte 22 ends at column 76: no break.
      {counting(u"v23", 23),
       "\"v23\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17\r\n"},
      {counting(u"vvvv22", 22),
       "\"vvvv22\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16\r\n"},
      // Column 77: a break.
      {counting(u"vv23", 23),
       "\"vv23\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
       "  17\r\n"},
      {counting(u"v24", 24),
       "\"v24\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
       "  18\r\n"},
      {counting(u"v49", 49),
       "\"v49\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
       "  18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,30,\\\r\n"
       "  31\r\n"},
      {Multi(u"xxx", {u"abcde", u"fgh"}),
       "\"xxx\"=hex(7):61,00,62,00,63,00,64,00,65,00,00,00,66,00,67,00,68,00,00,00,00,00\r\n"},
      {Multi(u"xxy", {u"abcde", u"fghi"}),
       "\"xxy\"=hex(7):61,00,62,00,63,00,64,00,65,00,00,00,66,00,67,00,68,00,69,00,00,00,\\\r\n"
       "  00,00\r\n"},
      {Sz(u"xxz", u"%abcdefgh%", platform::REG_EXPAND_SZ),
       "\"xxz\"=hex(2):25,00,61,00,62,00,63,00,64,00,65,00,66,00,67,00,68,00,25,00,00,00\r\n"},
  };
  for (const Case& c : cases) {
    Harvest harvest;
    // Each value stands alone under one key, so the header is the same in every case and only the
    // value's lines differ.
    harvest.keys = {{u"HKEY_CURRENT_USER\\Software\\WrapTest", {c.value}}};
    EXPECT_EQ(Text(WriteRegFile(harvest, RegForm::Register)),
              std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\WrapTest]\r\n") +
                  c.lines + "\r\n")
        << common::Utf16ToUtf8(c.value.name);
  }
}

}  // namespace
}  // namespace msgtool::harvest
