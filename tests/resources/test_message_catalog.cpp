// The message catalog as the platform's formatter reads it: Messages.dll
// loaded as a data file, each identifier looked up with FormatMessageW, the
// way an event-log reader takes an event's text from a source's message file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/testing/test_support.h"
#include "tests/resources/catalog_file.h"

extern const char kCatalogFile[];
extern const std::size_t kCatalogFile_size;

namespace {

using catalog::Printable;
using platform::test_support::FormatModuleMessage;
using platform::test_support::FormatModuleMessageWithArguments;
using platform::test_support::FormattedMessage;
using platform::test_support::MessageArgument;

constexpr platform::DWORD kErrorMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND
const std::u16string kModule = u"" MESSAGES_DLL_PATH;

const catalog::Catalog& Catalog() {
  static const catalog::Catalog kCatalog =
      catalog::ParseCatalog(std::string(kCatalogFile, kCatalogFile_size));
  return kCatalog;
}

// The stored text as the formatter gives it with FORMAT_MESSAGE_IGNORE_INSERTS:
// the insertion sequences %1 to %9 (and their !format! parts) pass through
// unchanged, while %n still becomes the line break it stands for. (The
// stored characters themselves are checked in the image, on the host.)
FormattedMessage Stored(std::uint32_t id) { return FormatModuleMessage(kModule, id, {}); }

std::u16string WithLineBreaks(const std::u16string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'n') {
      out += u"\r\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(MessageCatalogTest, FindsEveryIdentifierWithItsExactText) {
  ASSERT_EQ(Catalog().size(), 321u);
  for (const auto& [id, text] : Catalog()) {
    auto formatted = Stored(id);
    ASSERT_TRUE(formatted.ok) << std::hex << "0x" << id << " error " << std::dec << formatted.error;
    EXPECT_EQ(Printable(formatted.text), Printable(WithLineBreaks(text))) << std::hex << "0x" << id;
  }
}

TEST(MessageCatalogTest, FindsTheTextInEnglishUs) {
  auto formatted = FormatModuleMessage(kModule, 0xC0000FA0, {}, 1033);
  ASSERT_TRUE(formatted.ok) << formatted.error;
  EXPECT_EQ(formatted.text, WithLineBreaks(Catalog().at(0xC0000FA0)));
}

// Outside the catalog: the identifiers next to every block, and every code
// under each severity it does not have. Lookup is by the full identifier.
TEST(MessageCatalogTest, FindsNothingForIdentifiersOutsideIt) {
  std::vector<std::uint32_t> absent;
  for (const auto& [id, text] : Catalog()) {
    if (!Catalog().count(id - 1)) absent.push_back(id - 1);
    if (!Catalog().count(id + 1)) absent.push_back(id + 1);
    for (std::uint32_t severity = 0; severity < 4; ++severity) {
      std::uint32_t other = (severity << 30) | catalog::Code(id);
      if (other != id) absent.push_back(other);
    }
  }
  absent.push_back(0x80000FA0);  // code 4000 exists only as an error
  for (std::uint32_t id : absent) {
    ASSERT_FALSE(Catalog().count(id)) << std::hex << id;
    auto formatted = Stored(id);
    EXPECT_FALSE(formatted.ok) << std::hex << "0x" << id << ": " << Printable(formatted.text);
    EXPECT_EQ(formatted.error, kErrorMessageNotFound) << std::hex << "0x" << id;
  }
}

// ---- Formatting as an event viewer does, with insertion strings -------------

// The insertion strings an event carries for %1 to %9.
std::vector<std::u16string> EventStrings() {
  std::vector<std::u16string> inserts;
  for (int i = 1; i <= 9; ++i)
    inserts.emplace_back(u"<insert " + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u">");
  return inserts;
}

// What the formatter makes of a text with plain inserts: %1 to %9 replaced
// by the insertion strings, %n by a line break, everything else kept.
std::u16string Expand(const std::u16string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size()) {
      char16_t next = text[i + 1];
      if (next == u'n') {
        out += u"\r\n";
        ++i;
        continue;
      }
      if (next >= u'1' && next <= u'9') {
        out += u"<insert " + std::u16string(1, next) + u">";
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Typed inserts (%1!s!, %2!x!, ...) take arguments of their own type: tested
// on their own below.
bool HasTypedInsert(const std::u16string& text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9' && text[i + 2] == u'!')
      return true;
  }
  return false;
}

bool IsFramed(const std::u16string& text) {
  const std::u16string tail = u"\r\n%n%2\r\n";
  return text.size() > 4 + tail.size() && text.compare(0, 4, u"%1\r\n") == 0 &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(MessageCatalogTest, FramedTextsShowBothInsertionStringsAroundTheBody) {
  int framed = 0;
  for (const auto& [id, text] : Catalog()) {
    if (!IsFramed(text)) continue;
    ++framed;
    auto formatted = FormatModuleMessage(kModule, id, EventStrings());
    ASSERT_TRUE(formatted.ok) << std::hex << id;
    const std::u16string body = text.substr(4, text.size() - 4 - 8);
    EXPECT_EQ(Printable(formatted.text),
              Printable(u"<insert 1>\r\n" + Expand(body) + u"\r\n\r\n<insert 2>\r\n"))
        << std::hex << "0x" << id;
  }
  EXPECT_EQ(framed, 141);
}

TEST(MessageCatalogTest, PlainTextsTakeTheirInsertionStrings) {
  for (const auto& [id, text] : Catalog()) {
    if (IsFramed(text) || HasTypedInsert(text)) continue;
    auto formatted = FormatModuleMessage(kModule, id, EventStrings());
    ASSERT_TRUE(formatted.ok) << std::hex << id;
    EXPECT_EQ(Printable(formatted.text), Printable(Expand(text))) << std::hex << "0x" << id;
  }
}

TEST(MessageCatalogTest, FormatsTheTextsThatBeginWithTheFirstInsert) {
  struct Case {
    std::uint32_t id;
    std::vector<std::u16string> inserts;
    std::u16string expected;
  };
  const Case cases[] = {
      {0x000003E9, {u"Agent event"}, u"Agent event\r\n"},
      {0xC0001060, {u"Agent event"}, u"Agent event\r\n"},
      {0xC0001097, {u"IIS"}, u"IIS restarting finished successfully.\r\n"},
      {0xC0001098, {u"IIS"}, u"IIS restarting failed. Do you want to try again?\r\n"},
      {0xC00010BA,
       {u"Failure", u"OS 6.1"},
       u"Failure\r\n\r\n\r\nSystem information:\r\n\r\nOS 6.1\r\n"},
      {0x000003F2,
       {u"Header", u"Footer"},
       u"Header\r\nThe Morvex Service successfully started.\r\n\r\nFooter\r\n"},
  };
  for (const Case& c : cases) {
    auto formatted = FormatModuleMessage(kModule, c.id, c.inserts);
    ASSERT_TRUE(formatted.ok) << std::hex << c.id;
    EXPECT_EQ(Printable(formatted.text), Printable(c.expected)) << std::hex << "0x" << c.id;
  }
}

TEST(MessageCatalogTest, FormatsTypedInserts) {
  auto formatted = FormatModuleMessageWithArguments(
      kModule, 0xC0001056,
      {u"agent.config", std::intptr_t{0x1F}, std::intptr_t{42}, std::intptr_t{-7}, u"bad tag"});
  ASSERT_TRUE(formatted.ok) << formatted.error;
  EXPECT_EQ(Printable(formatted.text),
            Printable(u"Error parsing RAVaviru configuration file \"agent.config\"   Error code: "
                      u"0x1f   Line: 42   Char: -7   Description: bad tag\r\n"));

  formatted = FormatModuleMessage(kModule, 0xC0001057, {u"agent.config"});
  ASSERT_TRUE(formatted.ok) << formatted.error;
  EXPECT_EQ(Printable(formatted.text),
            Printable(u"The RAVaviru configuration file \"agent.config\" was not found.\r\n"));
}

}  // namespace
