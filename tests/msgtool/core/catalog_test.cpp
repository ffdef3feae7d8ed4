// msgtool's readers on small hand-built images and catalogs: what they read,
// and one clear error for each kind of damage (the sanitizers watch that
// nothing is read out of bounds); the writers' refusals; the diff's verdicts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/diff.h"
#include "tools/msgtool/core/export.h"
#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/core/language.h"
#include "tools/msgtool/core/prepared_message.h"

namespace msgtool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of v at b[at] and b[at + 1], low byte first. Anything above bit 15 is
// dropped by the casts, and nothing is bounds-checked, so b must already hold at + 2 bytes.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes v as two little-endian halves, low half first. For example, 0xC0001000 becomes the bytes
// 00 10 00 C0 at at..at+3.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A message table: one block per run of the given identifiers.
Bytes MessageTable(const std::vector<std::pair<std::uint32_t, std::u16string>>& messages) {
  // Entries are built apart from the header because each block's offset counts from the table's
  // start, and that start is only fixed once the header size is known.
  Bytes entries;
  std::vector<std::uint32_t> offsets;
  // The header is a 4-byte block count followed by 12 bytes per block (low id, high id, entry
  // offset). Every message gets a block of its own, so kMessages makes a 4 + 24 = 28-byte header.
  std::size_t header = 4 + 12 * messages.size();
  for (const auto& [id, text] : messages) {
    offsets.push_back(static_cast<std::uint32_t>(header + entries.size()));
    // An entry is a 4-byte header (length, flags), then the text as 16-bit units with a
    // terminating zero unit, rounded up to a multiple of four. "first %1\r\n" has 10 units: 4 + 22
    // = 26, which rounds to 28.
    std::size_t length = (4 + 2 * (text.size() + 1) + 3) & ~std::size_t{3};
    std::size_t at = entries.size();
    // Zero fill supplies both the terminating unit and the padding, so only the text units need
    // writing.
    entries.resize(at + length, 0);
    Put16(entries, at, static_cast<std::uint32_t>(length));
    // The flags word is 1 here. The damage test sets it to 7 to get the reader's "flags 7"
    // refusal.
    Put16(entries, at + 2, 1);
    for (std::size_t i = 0; i < text.size(); ++i) Put16(entries, at + 4 + 2 * i, text[i]);
  }
  Bytes table(header, 0);
  // Block count first. Each block's low and high id are the same identifier, so every block holds
  // exactly one entry.
  Put32(table, 0, static_cast<std::uint32_t>(messages.size()));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Block i is low id, high id, then the offset of its entry from the table's start, taken from
    // the offsets gathered above.
    Put32(table, 4 + 12 * i, messages[i].first);
    Put32(table, 8 + 12 * i, messages[i].first);
    Put32(table, 12 + 12 * i, offsets[i]);
  }
  // The entries follow the header directly, which is where the offsets computed with header +
  // entries.size() point.
  table.insert(table.end(), entries.begin(), entries.end());
  return table;
}

// Offsets in the resource section of the image Image() builds.
constexpr std::size_t kSection = 0x200, kRoot = 0, kNames = 0x18, kLanguages = 0x30,
                      kDataEntry = 0x48, kTable = 0x58;

// A PE32 image whose only section holds a resource tree with one message
// table (type 11, name 1, language 1033).
Bytes Image(const Bytes& table) {
  // The resource section's raw data starts at file offset kSection (0x200): the directory tree
  // fills its first 0x58 bytes and the message table starts at kTable. The table is last, so any
  // truncation of the image cuts into it.
  Bytes b(kSection + kTable + table.size(), 0);
  b[0] = 'M', b[1] = 'Z';
  // Offset 0x3C holds the file position of the PE header, here 0x40. The damage case that moves it
  // to 0x7FFFFFF0 expects "no PE signature".
  Put32(b, 0x3C, 0x40);
  // The signature sits at 0x40, followed by the file header fields at 0x44 onward. The optional
  // header starts at 0x58.
  Put32(b, 0x40, 0x00004550);
  Put16(b, 0x44, 0x014C);  // i386
  Put16(b, 0x46, 1);       // one section
  // The section table follows the optional header, so it begins at 0x58 + 0xE0. The edge test
  // moves the section entry whenever it changes this size.
  Put16(b, 0x54, 0xE0);    // optional header size
  Put16(b, 0x56, 0x2102);
  Put16(b, 0x58, 0x010B);            // PE32
  // The data directory count is at optional-header offset 92 and the 8-byte directories start at
  // 96. The resource directory is the one at 96 + 16 (index 2): its RVA, then its size at +20.
  Put32(b, 0x58 + 92, 16);           // data directories
  Put32(b, 0x58 + 96 + 16, 0x1000);  // resources: RVA
  Put32(b, 0x58 + 96 + 20, static_cast<std::uint32_t>(kTable + table.size()));
  // Section header layout: name at 0, virtual size at 8, virtual address at 12, raw size at 16,
  // file offset of raw data at 20.
  std::size_t section = 0x58 + 0xE0;
  std::copy_n(".rsrc", 5, b.begin() + static_cast<std::ptrdiff_t>(section));
  Put32(b, section + 8, static_cast<std::uint32_t>(kTable + table.size()));
  Put32(b, section + 12, 0x1000);
  Put32(b, section + 16, static_cast<std::uint32_t>(kTable + table.size()));
  // The section maps RVA 0x1000 to file offset 0x200, so an RVA r reads from r - 0x1000 + 0x200.
  // The resource RVA 0x1000 therefore lands on kRoot.
  Put32(b, section + 20, kSection);
  // Each directory is a 16-byte header with its id-entry count at +14, followed by one 8-byte
  // entry (id, target). A set high bit in the target marks a subdirectory. So a directory takes
  // 0x18 bytes, the spacing of kRoot, kNames and kLanguages.
  auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    Put16(b, kSection + at + 14, 1);
    Put32(b, kSection + at + 16, id);
    Put32(b, kSection + at + 20, target);
  };
  // This builds the chain type 11, then name 1, then language 1033. Only the last target lacks the
  // high bit, so it points at the data entry.
  directory(kRoot, 11, 0x80000000u | kNames);
  directory(kNames, 1, 0x80000000u | kLanguages);
  directory(kLanguages, 1033, kDataEntry);
  // The data entry holds an RVA, not a file offset (0x1000 + 0x58), plus the table's size. The
  // reader must map it back through the section, as the "data entry outside the section" damage
  // shows.
  Put32(b, kSection + kDataEntry, 0x1000 + kTable);
  Put32(b, kSection + kDataEntry + 4, static_cast<std::uint32_t>(table.size()));
  // The table goes at file offset 0x258, the same place the data entry's RVA 0x1058 maps to.
  std::copy(table.begin(), table.end(), b.begin() + static_cast<std::ptrdiff_t>(kSection + kTable));
  return b;
}

// The second identifier gives the tests a severity (3) and a code (0x1000) other than zero. The
// first has only a code.
const std::vector<std::pair<std::uint32_t, std::u16string>> kMessages = {
    {0x00000001, u"first %1\r\n"}, {0xC0001000, u"error %1!d!\r\n"}};

// Returns the CatalogError's message, or "" when the image reads without error. Any other
// exception type propagates out and fails the calling test.
std::string ErrorOf(const Bytes& image) {
  try {
    CatalogFromImageBytes(image);
  } catch (const CatalogError& e) {
    return e.what();
  }
  return "";
}

// Reads the hand-built image back.
TEST(CatalogTest, ReadsTheMessagesOfAHandBuiltImage) {
  Catalog catalog = CatalogFromImageBytes(Image(MessageTable(kMessages)));
  EXPECT_EQ(catalog.pointerBits, 32u);
  ASSERT_EQ(catalog.messages.size(), 2u);
  EXPECT_EQ(catalog.messages[1].id, 0xC0001000u);
  EXPECT_EQ(catalog.messages[1].language, 1033);
  EXPECT_EQ(catalog.messages[1].text, u"error %1!d!\r\n");
  // Severity is the top two bits of 0xC0001000, which gives 3. Code is the low 16 bits, 0x1000.
  EXPECT_EQ(catalog.messages[1].Severity(), 3u);
  EXPECT_EQ(catalog.messages[1].Code(), 0x1000u);
  // With no options, identifier 1's only translation (1033) is found. Asking explicitly for 1031
  // finds nothing rather than falling back to 1033.
  EXPECT_NE(catalog.Find(1, {}), nullptr);
  EXPECT_EQ(catalog.Find(1, {1031, std::nullopt}), nullptr);
}

// The message show and render take: the --lang language, or FormatMessage's
// documented order for language 0 (neutral, the caller's language, English
// (United States), any: the lowest), with the caller's language taken from
// the locale variables.
TEST(LanguageTest, ChoosesAsThePlatformDocumentsForLanguageZero) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> languages;  // the identifier's translations
    LocaleEnvironment environment;
    std::optional<std::uint16_t> given;  // --lang
    std::optional<std::uint16_t> chosen;
  };
  // The three strings are LC_ALL, LC_MESSAGES and LANG, in that order, as the precedence cases
  // below show. german sets only LANG.
  const LocaleEnvironment german{"", "", "de_DE.UTF-8"};
  const Case cases[] = {
      {"neutral first", {0x0000, 0x0407, 0x0409}, german, std::nullopt, 0x0000},
      {"then the caller's", {0x0405, 0x0407, 0x0409}, german, std::nullopt, 0x0407},
      {"then 1033", {0x0405, 0x0409, 0x040C}, german, std::nullopt, 0x0409},
      {"a region the table lacks: 1033, not the primary language",
       {0x0407, 0x0409},
       {"", "", "de_CH.UTF-8"},
       std::nullopt,
       0x0409},
      {"then the lowest", {0x040C, 0x0405}, german, std::nullopt, 0x0405},
      {"no caller language: C", {0x0407, 0x0409}, {"", "", "C.UTF-8"}, std::nullopt, 0x0409},
      {"no caller language: unset", {0x0407, 0x0409}, {}, std::nullopt, 0x0409},
      {"no caller language: a locale not in the table",
       {0x0407, 0x0409},
       {"", "", "xx_YY"},
       std::nullopt,
       0x0409},
      {"LC_ALL over LC_MESSAGES over LANG",
       {0x0407, 0x040C, 0x0410},
       {"fr_FR", "it_IT", "de_DE"},
       std::nullopt,
       0x040C},
      {"LC_MESSAGES over LANG",
       {0x0407, 0x040C, 0x0410},
       {"", "it_IT", "de_DE"},
       std::nullopt,
       0x0410},
      {"POSIX names no language even over LANG",
       {0x0407, 0x0410},
       {"", "POSIX", "de_DE"},
       std::nullopt,
       0x0407},
      {"a modifier", {0x0407, 0x0409}, {"", "", "de_DE@euro"}, std::nullopt, 0x0407},
      {"--lang over everything", {0x0000, 0x0407, 0x0409}, german, 0x0409, 0x0409},
      {"--lang the identifier lacks", {0x0407, 0x0409}, german, 0x040C, std::nullopt},
  };
  for (const Case& c : cases) {
    Catalog catalog;
    // Identifier 7 gets one message per listed language. Identifiers 6 and 8 sit on both sides of
    // its run after SortMessages, so a lookup that strayed past the run would return a different
    // id, which the check on message->id catches.
    for (std::uint16_t language : c.languages) catalog.messages.push_back({7, language, u"x"});
    catalog.messages.push_back({8, 0x0000, u"other identifier"});
    catalog.messages.push_back({6, 0x0407, u"other identifier"});
    catalog.SortMessages();
    // --lang is passed as given, with the caller's language derived from the case's variables.
    // When --lang names a language the identifier lacks, no other translation is substituted.
    const Message* message = catalog.Find(7, {c.given, CallerLanguage(c.environment)});
    // A null result must match a case that expects no choice.
    ASSERT_EQ(message != nullptr, c.chosen.has_value()) << c.what;
    if (message) {
      EXPECT_EQ(message->id, 7u) << c.what;
      EXPECT_EQ(message->language, *c.chosen) << c.what;
    }
  }
  // An empty catalog finds nothing, even with default options.
  EXPECT_EQ(Catalog{}.Find(7, {}), nullptr);
}

TEST(LanguageTest, ReadsNumbersAndLocaleNames) {
  // Decimal and hex (0x or 0X) are accepted up to 0xFFFF. Tags match without regard to case, with
  // - or _ between the parts, and a bare primary tag such as "de" gives its primary identifier
  // 0x0007. Out-of-range numbers, unknown tags, empty text and an encoding suffix all give no
  // language.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"1031", 0x0407},  {"0x407", 0x0407}, {"0X0407", 0x0407},  {"0", 0x0000},
      {"65535", 0xFFFF}, {"65536", {}},     {"de-DE", 0x0407},   {"DE-de", 0x0407},
      {"de_DE", 0x0407}, {"en-US", 0x0409}, {"de-CH", 0x0807},   {"fr-FR", 0x040C},
      {"ja-JP", 0x0411}, {"de", 0x0007},    {"xx-YY", {}},       {"abc", {}},
      {"", {}},          {"-1", {}},        {"de-DE.UTF-8", {}},
  };
  // Each case's text is attached to a failure, so the offending input is shown.
  for (const auto& [text, language] : cases) EXPECT_EQ(ParseLanguage(text), language) << text;
}

// Each damage is applied to a fresh copy of the same image. Its error must contain the expected
// part and stay on one line.
TEST(CatalogTest, EachKindOfDamageGivesOneClearError) {
  const Bytes table = MessageTable(kMessages);
  struct Damage {
    const char* what;
    void (*apply)(Bytes&);
    const char* error;  // a part of the expected error line
  };
  // Offsets below follow the layout built above: the table header is 28 bytes, so kTable + 28 is
  // the first entry's length word and kTable + 30 its flags. kTable + 4, + 8 and + 12 are block
  // 0's low id, high id and offset.
  const Damage damages[] = {
      {"no MZ", [](Bytes& b) { b[0] = 'X'; }, "not a PE image"},
      {"PE header outside", [](Bytes& b) { Put32(b, 0x3C, 0x7FFFFFF0); }, "no PE signature"},
      {"absurd section count", [](Bytes& b) { Put16(b, 0x46, 5000); }, "sections"},
      {"unknown optional magic", [](Bytes& b) { Put16(b, 0x58, 0x777); }, "magic"},
      {"resources outside every section", [](Bytes& b) { Put32(b, 0x58 + 96 + 16, 0x90000); },
       "in no section"},
      {"directory loop", [](Bytes& b) { Put32(b, kSection + kNames + 20, 0x80000000u | kRoot); },
       "reached twice"},
      {"directory below the language level",
       [](Bytes& b) { Put32(b, kSection + kLanguages + 20, 0x80000000u | 0x100); },
       "below the language level"},
      {"entry count past the section", [](Bytes& b) { Put16(b, kSection + kNames + 14, 0xFFFF); },
       "runs past the end"},
      {"name longer than any resource compiler writes",
       [](Bytes& b) {
         // The root entry's id gets the high bit, so it names its type with a string at kTable.
         // That string's length unit, 0xFFFF, is more than the reader accepts.
         Put32(b, kSection + kRoot + 16, 0x80000000u | kTable);
         Put16(b, kSection + kTable, 0xFFFF);
       },
       "units"},
      {"data entry outside the section",
       [](Bytes& b) { Put32(b, kSection + kDataEntry + 4, 0x7FFFFFFF); }, "in no section"},
      {"block count past the table", [](Bytes& b) { Put32(b, kSection + kTable, 0x10000000); },
       "claims"},
      {"block that ends before it starts",
       [](Bytes& b) {
         // Block 0 gets high id 0 and low id 5, so its range ends before it starts.
         Put32(b, kSection + kTable + 8, 0);
         Put32(b, kSection + kTable + 4, 5);
       },
       "ends before it starts"},
      {"blocks with more entries than fit",
       [](Bytes& b) { Put32(b, kSection + kTable + 8, 0x00FFFFFF); }, "more entries"},
      {"entry shorter than its header", [](Bytes& b) { Put16(b, kSection + kTable + 28, 2); },
       "shorter than its header"},
      {"entry running past the table", [](Bytes& b) { Put16(b, kSection + kTable + 28, 0xFFF0); },
       "runs past the end"},
      {"entry offset past the table",
       [](Bytes& b) { Put32(b, kSection + kTable + 12, 0x7FFFFFFF); }, "runs past the end"},
      {"unknown entry flags", [](Bytes& b) { Put16(b, kSection + kTable + 30, 7); }, "flags 7"},
  };
  // Every damage must be refused; none of them may read successfully.
  for (const Damage& d : damages) {
    Bytes image = Image(table);
    d.apply(image);
    std::string error = ErrorOf(image);
    EXPECT_NE(error.find(d.error), std::string::npos) << d.what << ": \"" << error << "\"";
    // A single-line error keeps the report to one line per failing image.
    EXPECT_EQ(error.find('\n'), std::string::npos) << d.what;
  }
  // An undamaged tree, but the root's only type is 16, so the walk succeeds and still finds no
  // type 11.
  Bytes noTable = Image(table);
  Put32(noTable, kSection + kRoot + 16, 16);  // type 16 instead of 11
  EXPECT_EQ(ErrorOf(noTable), "no message table in the module");
}

// Every prefix from 0 bytes up to one byte short must be refused. The sanitizers turn any read
// past a prefix's end into a failure of its own.
TEST(CatalogTest, EveryTruncationIsReadWithinBounds) {
  const Bytes image = Image(MessageTable(kMessages));
  // Each prefix is copied into a vector of exactly keep bytes, so nothing beyond it is
  // addressable.
  for (std::size_t keep = 0; keep < image.size(); ++keep) {
    std::string error =
        ErrorOf(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keep)));
    EXPECT_FALSE(error.empty()) << keep;
  }
}

// The second message has no language and is listed second, yet it comes out first: the messages
// are read back in identifier order.
TEST(CatalogTest, ReadsCatalogJsonAndRefusesWhatIsNotOne) {
  Catalog catalog = CatalogFromJson(
      R"({"messages": [{"id": "0xC0001000", "language": 1033, "text": "b\r\n"},
                       {"id": "0x00000001", "text": "a \u263A\r\n"}]})");
  ASSERT_EQ(catalog.messages.size(), 2u);
  EXPECT_EQ(catalog.messages[0].id, 1u);
  EXPECT_EQ(catalog.messages[0].text, u"a \u263A\r\n");
  // These are refused in turn: unparsable input, a non-object, messages that are not an array, a
  // missing id, a non-hex id, a non-string text, a language above 16 bits, and the same identifier
  // twice.
  const char* const bad[] = {
      "{",
      "[]",
      R"({"messages": 1})",
      R"({"messages": [{"text": "x"}]})",
      R"({"messages": [{"id": "0xZZ", "text": "x"}]})",
      R"({"messages": [{"id": "0x1", "text": 5}]})",
      R"({"messages": [{"id": "0x1", "text": "x", "language": 70000}]})",
      R"({"messages": [{"id": "0x1", "text": "x"}, {"id": "0x1", "text": "y"}]})",
  };
  for (const char* text : bad) EXPECT_THROW(CatalogFromJson(text), CatalogError) << text;
}

// Every message gets language 1033, in the order given. No sorting is done, so callers' positions
// stay as listed.
Catalog Of(const std::vector<std::pair<std::uint32_t, std::u16string>>& messages) {
  Catalog c;
  for (const auto& [id, text] : messages) c.messages.push_back({id, 1033, text});
  return c;
}

// Comment and blank lines are skipped, and both LF and CRLF end a line. Messages come back in
// identifier order with language kEnglishUs.
TEST(CatalogTest, ReadsTheTabSeparatedFormBackAndRefusesWhatIsNotIt) {
  Catalog catalog = CatalogFromTsv(
      "# a comment\r\n"
      "0xC0001000\tb\\\\n %1\\r\\n\n"
      "\n"
      "0x00000001\ta\\t\xE2\x98\xBA\\r\\n\r\n");
  ASSERT_EQ(catalog.messages.size(), 2u);
  EXPECT_EQ(catalog.messages[0].id, 1u);
  EXPECT_EQ(catalog.messages[0].language, kEnglishUs);
  EXPECT_EQ(catalog.messages[0].text, u"a\t\u263A\r\n");
  // The file holds b\\n, an escaped backslash followed by n, so the text is a backslash and an n
  // rather than a line break, while \r\n decodes to CR LF.
  EXPECT_EQ(catalog.messages[1].text, u"b\\n %1\r\n");
  // What the writer writes, the reader reads back.
  const Catalog all = Of({{0x00000001, u"a\\b\tc\rd\ne\r\n"}, {0x80000002, u"\u263A %1!x!\r\n"}});
  // The writer's escapes for backslash, tab, CR and LF and its UTF-8 must all read back to the
  // same identifiers and texts.
  const Catalog back = CatalogFromTsv(CatalogTsv(all));
  ASSERT_EQ(back.messages.size(), all.messages.size());
  for (std::size_t i = 0; i < all.messages.size(); ++i) {
    EXPECT_EQ(back.messages[i].id, all.messages[i].id);
    EXPECT_EQ(back.messages[i].text, all.messages[i].text);
  }
  // Refused: an id with seven digits, an upper-case X, a non-hex digit, a space instead of the
  // tab, a second tab, an unknown escape, a trailing lone backslash, an overlong UTF-8 sequence,
  // and a repeated identifier.
  const char* const bad[] = {
      "0x0000001\tshort id\r\n",        "0X00000001\tupper X\r\n",
      "0x0000000G\tnot hex\r\n",        "0x00000001 no tab\r\n",
      "0x00000001\ttwo\ttabs\r\n",      "0x00000001\tunknown \\q escape\r\n",
      "0x00000001\tends in a \\",       "0x00000001\tnot UTF-8 \xC0\xAF\r\n",
      "0x00000001\ta\n0x00000001\tb\n",
  };
  for (const char* text : bad) EXPECT_THROW(CatalogFromTsv(text), CatalogError) << text;
}

// The five messages before the change carry severities 0, 1, 2, 3 and 3, so changes to severity
// and facility can be made against a code that is already in use.
TEST(DiffTest, TellsBreakingChangesFromHarmlessOnes) {
  const Catalog before = Of({{0x00000001, u"a %1\r\n"},
                             {0x40000002, u"b %1!d!\r\n"},
                             {0x80000003, u"c\r\n"},
                             {0xC0000004, u"d %2\r\n"},
                             {0xC0000005, u"e\r\n"}});
  struct Step {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::u16string>> after;
    const char* kind;  // of the one change
    bool breaking;
  };
  // Each step produces exactly one change, of the named kind. Only a text rewording and an
  // addition are harmless.
  const Step steps[] = {
      {"reworded", {{1, u"A %1!s!\r\n"}}, "text", false},
      {"added", {{0x80000006, u"f\r\n"}}, "added", false},
      {"insert format changed", {{0x40000002, u"b %1!x!\r\n"}}, "inserts", true},
      {"insert added", {{0xC0000004, u"d %2 %3\r\n"}}, "inserts", true},
      {"severity changed", {{0x40000003, u"c\r\n"}}, "severity", true},
      {"facility changed", {{0xC0010005, u"e\r\n"}}, "facility", true},
  };
  for (const Step& step : steps) {
    Catalog after = before;
    for (const auto& [id, text] : step.after) {
      bool replaced = false;
      for (Message& m : after.messages) {
        // A step replaces the message with the same code (low 16 bits), so an edit to severity or
        // facility replaces the old message in place rather than adding a second one.
        if ((m.id & 0xFFFF) == (id & 0xFFFF)) m = {id, 1033, text}, replaced = true;
      }
      // An unmatched code is appended, which makes the "added" step.
      if (!replaced) after.messages.push_back({id, 1033, text});
    }
    // DiffText is printed on failure to show every change found, not just the count.
    CatalogDiff diff = DiffCatalogs(before, after);
    ASSERT_EQ(diff.changes.size(), 1u) << step.what << "\n" << DiffText(diff);
    EXPECT_STREQ(DifferenceName(diff.changes[0].difference), step.kind) << step.what;
    EXPECT_EQ(diff.Breaking(), step.breaking) << step.what;
  }
  // Dropping the last message (0xC0000005) must give a single breaking removal.
  Catalog removed = before;
  removed.messages.pop_back();
  CatalogDiff diff = DiffCatalogs(before, removed);
  ASSERT_EQ(diff.changes.size(), 1u);
  EXPECT_STREQ(DifferenceName(diff.changes[0].difference), "removed");
  EXPECT_TRUE(diff.Breaking());
  // Identical catalogs give no changes at all.
  EXPECT_TRUE(DiffCatalogs(before, before).changes.empty());
}

// ---- Edges: the image's header, identifier fields, ranges -----------------

// A data directory entry is read only where it lies wholly inside the
// optional header the file declares.
TEST(CatalogEdgeTest, ADataDirectoryEntryOutsideTheOptionalHeaderIsRefused) {
  struct Case {
    const char* what;
    std::uint16_t optionalSize;
    std::uint32_t directories;
    const char* error;  // a part of the expected error line; "" when read
  };
  // The resource directory (index 2) occupies bytes 112..119 of the optional header. A size of 120
  // holds it exactly; 116 and 119 cut it; 112 ends just where it starts. With size 96 the count
  // field (92..95) still fits but there are no directories; with size 94 the count field itself is
  // cut.
  const Case cases[] = {
      {"the resource entry ends where the header ends", 96 + 3 * 8, 3, ""},
      {"the resource entry starts inside the header and ends past it", 96 + 3 * 8 - 4, 3,
       "data directory outside the header"},
      {"the resource entry ends one byte past the header", 96 + 3 * 8 - 1, 3,
       "data directory outside the header"},
      {"the resource entry starts where the header ends", 96 + 2 * 8, 3,
       "data directory outside the header"},
      {"no directory, the header ends with their count", 96, 0, "no message table"},
      {"the header ends before the directory count", 94, 0, "data directory count outside"},
  };
  for (const Case& c : cases) {
    Bytes image = Image(MessageTable(kMessages));
    // The section table follows the optional header: moved with its end.
    const std::size_t table = 0x58 + 0xE0, moved = 0x58 + std::size_t{c.optionalSize};
    // The 40-byte section entry is copied to its new place. Only the one section is declared, so
    // only that entry is moved.
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(table), 40,
                image.begin() + static_cast<std::ptrdiff_t>(moved));
    Put16(image, 0x54, c.optionalSize);
    Put32(image, 0x58 + 92, c.directories);
    const std::string error = ErrorOf(image);
    // An empty expected part means the image must read without any error.
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": \"" << error << "\"";
    }
  }
}

// Facilities take twelve bits (27-16), beside the customer bit (29).
TEST(CatalogEdgeTest, IdentifierFieldsReadTheirWholeWidth) {
  // Bit layout: severity in bits 31-30, customer in bit 29, facility in bits 27-16, code in bits
  // 15-0. 0xE1230042 gives Error, customer, facility 0x123 = 291, code 0x42 = 66. In 0x9100FFFF,
  // bit 28 is set but stays out of the facility, which reads 0x100 = 256.
  struct Case {
    std::uint32_t id;
    const char* fields;  // as the JSON export writes them
  };
  const Case cases[] = {
      {0xE1230042, R"("severity": "Error", "customer": true, "facility": 291, "code": 66)"},
      {0x0FFF0001, R"("severity": "Success", "customer": false, "facility": 4095, "code": 1)"},
      {0x40100000, R"("severity": "Informational", "customer": false, "facility": 16, "code": 0)"},
      {0x9100FFFF, R"("severity": "Warning", "customer": false, "facility": 256, "code": 65535)"},
  };
  for (const Case& c : cases) {
    // The export's field text must appear verbatim. HexId labels the identifier on failure.
    const std::string json = CatalogJson(Of({{c.id, u"x\r\n"}}));
    EXPECT_NE(json.find(c.fields), std::string::npos) << HexId(c.id) << "\n" << json;
  }
}

// A code that moves between facilities or severities is one change; one
// that moves between the system and the customer range (bit 29) is another
// code: a removal and an addition.
TEST(CatalogEdgeTest, DiffTellsMovesFromNewCodes) {
  struct Case {
    const char* what;
    std::uint32_t before, after;
    std::vector<std::string> lines;  // of the text, before the count
  };
  // A move keeps the code and the customer bit. For example, 0xC1230005 to 0xC0230005 changes only
  // the facility (291 to 35) and counts as one breaking change. Flipping bit 29 gives a removal
  // and an addition, and only the removal breaks. The expected lines are in identifier order in
  // both such cases.
  const Case cases[] = {
      {"facility above eight bits",
       0xC1230005,
       0xC0230005,
       {"BREAKING facility 0xC0230005 (language 1033) was 0xC1230005: Error, facility 291 -> "
        "Error, facility 35"}},
      {"facility 0x100 to 0x200",
       0x41000005,
       0x42000005,
       {"BREAKING facility 0x42000005 (language 1033) was 0x41000005: Informational, facility "
        "256 -> Informational, facility 512"}},
      {"severity",
       0x80FF0005,
       0xC0FF0005,
       {"BREAKING severity 0xC0FF0005 (language 1033) was 0x80FF0005: Warning, facility 255 -> "
        "Error, facility 255"}},
      {"system to customer range",
       0xC0000005,
       0xE0000005,
       {"BREAKING removed  0xC0000005 (language 1033): was \"e\\r\\n\"",
        "         added    0xE0000005 (language 1033): \"e\\r\\n\""}},
      {"customer to system range, another facility too",
       0x20010005,
       0x00020005,
       {"         added    0x00020005 (language 1033): \"e\\r\\n\"",
        "BREAKING removed  0x20010005 (language 1033): was \"e\\r\\n\""}},
  };
  for (const Case& c : cases) {
    const Catalog before = Of({{c.before, u"e\r\n"}}), after = Of({{c.after, u"e\r\n"}});
    const CatalogDiff diff = DiffCatalogs(before, after);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    // The summary counts every line, while only one change in each case is breaking.
    expected += std::to_string(c.lines.size()) + " change(s), 1 breaking\n";
    EXPECT_EQ(DiffText(diff), expected) << c.what;
    EXPECT_TRUE(diff.Breaking()) << c.what;
  }
}

// Like ErrorOf, but for the message-compiler writer, with the given line-end mode.
std::string McErrorOf(const Catalog& catalog, McLineEnds lineEnds) {
  try {
    CatalogMc(catalog, lineEnds);
  } catch (const CatalogError& e) {
    return e.what();
  }
  return "";
}

// In exact mode every one of these texts is refused. A lone CR or LF is accepted in CR LF mode,
// and its refusal points to --line-ends crlf. A missing final break, a line holding only a dot,
// and empty text are refused in both modes.
TEST(ExportTest, RefusesWhatTheMessageCompilerCannotReproduce) {
  struct Case {
    const char16_t* text;
    bool refusedWithCrLf;
  };
  const Case cases[] = {{u"no final line break", true},
                        {u"lone\nLF\r\n", false},
                        {u"ends in LF\n", false},
                        {u"ends in CR\r", false},
                        {u"a\r\n.\r\nb\r\n", true},
                        {u"a\n.\nb\n", true},
                        {u"", true}};
  for (const Case& c : cases) {
    const std::string text = common::Utf16ToUtf8(c.text);
    const std::string exact = McErrorOf(Of({{1, c.text}}), McLineEnds::kExact);
    EXPECT_NE(exact, "") << text;
    if (!c.refusedWithCrLf) EXPECT_NE(exact.find("--line-ends crlf"), std::string::npos) << text;
    EXPECT_EQ(McErrorOf(Of({{1, c.text}}), McLineEnds::kCrLf) != "", c.refusedWithCrLf) << text;
  }
  // Bit 28 is set in this identifier, and the writer refuses it.
  EXPECT_THROW(CatalogMc(Of({{0x10000001, u"reserved\r\n"}})), CatalogError);
  // A customer identifier (bit 29) cannot share a source with a system one.
  EXPECT_THROW(CatalogMc(Of({{0x20000001, u"customer\r\n"}, {2, u"not\r\n"}})), CatalogError);
  Catalog two = Of({{1, u"x\r\n"}});
  two.messages.push_back({1, 1031, u"y\r\n"});
  // The tab-separated form has no language column, so a second language of the same identifier is
  // refused there, while the compiler source writes it as Lang0407.
  EXPECT_THROW(CatalogTsv(two), CatalogError);
  EXPECT_NE(CatalogMc(two).find("Language=Lang0407"), std::string::npos);
}

// Five languages of one identifier must all be declared, in ascending order.
TEST(ExportTest, DeclaresEveryLanguageAndSaysWhenLineEndsChange) {
  Catalog catalog;
  for (std::uint16_t language : std::vector<std::uint16_t>{0x0000, 0x0009, 0x0407, 0x0409, 0x040C})
    catalog.messages.push_back({1, language, u"x\r\n"});
  // Default options write line ends exactly. Every text here already ends in CR LF, so nothing is
  // rewritten.
  const std::string mc = CatalogMc(catalog);
  EXPECT_NE(mc.find("\r\nLanguageNames=(Lang0000=0x0:MSG00000 Lang0009=0x9:MSG00009 "
                    "Lang0407=0x407:MSG00407 Lang0409=0x409:MSG00409 Lang040C=0x40C:MSG0040C)\r\n"),
            std::string::npos)
      << mc;
  // Line ends as they are: the same source in both modes, and no note.
  EXPECT_EQ(CatalogMc(catalog, McLineEnds::kCrLf), mc);
  // With no text changed, the line-end note must not appear.
  EXPECT_EQ(mc.find("line ends only"), std::string::npos);

  // Texts 1 and 3 have lone breaks and text 2 is already CR LF, so the note counts 2 texts.
  Catalog wine = Of({{1, u"one\ntwo\n"}, {2, u"three\r\n"}, {3, u"four\r"}});
  const std::string crlf = CatalogMc(wine, McLineEnds::kCrLf);
  EXPECT_NE(crlf.find("\r\n; 2 text(s) had a lone CR or LF, written here as CR LF: compiled back, "
                      "the table differs from the original in line ends only\r\n"),
            std::string::npos)
      << crlf;
  // The lone LFs come out as CR LF, followed by the dot line that ends the message.
  EXPECT_NE(crlf.find("Language=Lang0409\r\none\r\ntwo\r\n.\r\n"), std::string::npos) << crlf;
  EXPECT_NE(crlf.find("Language=Lang0409\r\nfour\r\n.\r\n"), std::string::npos) << crlf;
}

TEST(JsonWriterTest, EscapesWhatJsonRequiresAndWritesUtf8) {
  struct Case {
    std::u16string text;
    const char* json;
  };
  // The last case is 16 plain units and then a quote, so the escape falls just past the first
  // sixteen.
  const Case cases[] = {
      {u"", "\"\""},
      {u"plain text of some length", "\"plain text of some length\""},
      {u"abc\"defg\\hij\r\n\t\x01\x1F\x7F", "\"abc\\\"defg\\\\hij\\r\\n\\t\\u0001\\u001f\x7F\""},
      {u"\u00E9\u263A\U0001D11E", "\"\xC3\xA9\xE2\x98\xBA\xF0\x9D\x84\x9E\""},
      {std::u16string{u'a', u'b', char16_t{0xD800}, u'c', u'd', char16_t{0xDC00}},
       "\"ab\\ud800cd\\udc00\""},
      {u"0123456789abcdef\"", "\"0123456789abcdef\\\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
  // Every special unit at every position of a four-unit group.
  for (char16_t special : {u'"', u'\\', u'\x1F', u'\x80', u' '}) {
    // Nine units cover positions across more than two groups, including the group that ends the
    // text.
    for (std::size_t at = 0; at < 9; ++at) {
      std::u16string text(9, u'x');
      text[at] = special;
      std::string out;
      AppendJsonString(out, text);
      EXPECT_EQ(out.size(), special == u' '                                             ? 11u
                            : special == u'\x80' || special == u'"' || special == u'\\' ? 12u
                                                                                        : 16u)
          << static_cast<unsigned>(special) << " at " << at;
    }
  }
}

// render copies an input string as it stands exactly where it is ASCII
// written as the writer writes it; every other string is left to the
// general JSON reader.
TEST(JsonWriterTest, ReadsBackOnlyTheAsciiStringsWrittenAsItWritesThem) {
  // The 0x7F and the tab in the third text are taken as written; 0x01 and é are not.
  for (std::u16string text : {u"", u"plain", u"abc\"defg\\hij\r\n\tk\x7F", u"tab\x01", u"caf\u00E9",
                              u"0123456789abcdef\"0123"}) {
    std::string written;
    AppendJsonString(written, text);
    const std::string json = written + ", 1]";
    bool ascii = true;
    // This mirrors what the reader accepts: units below 0x80 that are printable or CR, LF or tab.
    // 0x7F passes because it is written raw.
    for (char16_t c : text)
      ascii &= c < 0x80 && (c >= 0x20 || c == u'\r' || c == u'\n' || c == u'\t');
    // On a refusal, at must stay 0 so the general reader can start from the same place.
    std::size_t at = 0, units = 0;
    std::string_view content;
    // A trailing ", 1]" follows the string, so the reader must stop at the closing quote rather
    // than at the end of the input.
    ASSERT_EQ(ReadStringAsWritten(json, at, content, units), ascii) << written;
    if (!ascii) {
      EXPECT_EQ(at, 0u);
      continue;
    }
    // content is the escaped body between the quotes, units counts the decoded UTF-16 units, and
    // at ends just past the closing quote.
    EXPECT_EQ(content, written.substr(1, written.size() - 2));
    EXPECT_EQ(units, text.size());
    EXPECT_EQ(at, written.size());
  }
  // Each special byte at every position of the blocks the reader looks at
  // together (eight or sixteen bytes, and the text's last sixteen), in
  // strings of every length up to three blocks, that end the text or are
  // followed by more.
  for (const std::string after : {"", ", \"next\"]"}) {
    for (const char* special : {"\"", "\\\"", "\x1F", "\x80", "\\u0041", " "}) {
      for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t position = 0; position <= length; ++position) {
          // position runs from 0 to length, so the special byte lands at every place, including
          // just before the closing quote.
          std::string json = "\"" + std::string(length, 'x') + "\"";
          json.insert(1 + position, special);
          const std::size_t stringEnd = json.size();
          json += after;
          // In a block of its own size: a read past its end is the sanitizer's.
          const std::unique_ptr<char[]> exact(new char[json.size()]);
          std::memcpy(exact.get(), json.data(), json.size());
          std::size_t at = 0, units = 0;
          std::string_view content;
          const bool read =
              ReadStringAsWritten(std::string_view(exact.get(), json.size()), at, content, units);
          const std::string what = std::string(special) + " at " + std::to_string(position) +
                                   " of " + std::to_string(length) + after;
          // The inserted quote closes the string. At position 3, content is "xxx" and at is 5: the
          // opening quote, three x's and the closing quote.
          if (special[0] == '"') {
            EXPECT_TRUE(read && content == std::string(position, 'x') && at == position + 2)
                << what;
          } else if (special[0] == ' ' || special[1] == '"') {
            EXPECT_TRUE(read && at == stringEnd && units == length + 1) << what;
          } else {
            // A refusal must leave at unmoved, at 0.
            EXPECT_FALSE(read) << what;
            EXPECT_EQ(at, 0u) << what;
          }
        }
      }
    }
  }
  for (const char* json : {"", "x\"a\"", "\"open", "\"ends\\", "\"\\/\"", "\"\\b\"", "\"\\u000a\"",
                           "\"raw\ttab\"", "\"\xC3\xA9\""}) {
    std::size_t at = 0, units = 0;
    std::string_view content;
    EXPECT_FALSE(ReadStringAsWritten(json, at, content, units)) << json;
  }
}

// A prepared message gives, in every encoding, what the formatter gives
// written in that encoding, and leaves to the formatter what it cannot
// decide.
TEST(PreparedMessageTest, GivesWhatTheFormatterGives) {
  // These arguments carry a percent sign, quotes, CR LF, markup characters, a control unit, a
  // non-ASCII unit and an empty string, so every encoding has something to escape.
  const std::vector<std::u16string> args = {u"one", u"50% \"two\"\r\n<&>\x01", u"\u263A", u""};
  // The texts cover an insert at the start, %0, the % escapes, unknown escapes, repeated inserts,
  // %10 past the four arguments, lone breaks, surrogate pairs and markup.
  const char16_t* const texts[] = {
      u"%1\r\nplain %2 text%n%3.\r\n",
      u"a%0b %1",
      u"%% %. %! % x %q %t%r\nend\r",
      u"%4%4%1%10",
      u"lone\nLF and CR\r here",
      u"\U0001D11E %1 \U0001D11E",
      u"<%1> & \x07 %r%n",
  };
  const TextEncoding encodings[] = {TextEncoding::kJson, TextEncoding::kUtf8, TextEncoding::kUtf8Lf,
                                    TextEncoding::kTerminal, TextEncoding::kXml};
  // Three option sets: the defaults, a no-wrap replace mode, and width 0 with ignore mode.
  const FormatOptions optionSets[] = {
      {}, {kNoWrapWidth, InsertMode::kReplace, 64}, {0, InsertMode::kIgnore, 64}};
  for (const FormatOptions& options : optionSets) {
    for (const TextEncoding encoding : encodings) {
      for (const char16_t* text : texts) {
        const std::string what = common::Utf16ToUtf8(text) + " in encoding " +
                                 std::to_string(static_cast<int>(encoding)) + ", width " +
                                 std::to_string(options.maxWidth);
        // Every text above must have a prepared form under every option set and encoding.
        std::optional<PreparedMessage> prepared = PreparedMessage::Of(text, options, encoding);
        ASSERT_TRUE(prepared) << what;
        std::u16string formatted;
        std::string error, expected, got;
        // The formatter is the reference: success must agree, and on success the prepared output
        // must equal the formatter's text in that encoding.
        const bool ok = FormatMessageText(text, args, options, formatted, error);
        EXPECT_EQ(prepared->Append(args, got), ok) << what;
        if (ok) AppendEncoded(expected, formatted, encoding);
        EXPECT_EQ(got, expected) << what;
      }
    }
  }
  // Texts only the formatter renders: a typed insert, a lone % at the end,
  // a surrogate or (LF line breaks) a CR beside an insert, wrapped lines.
  for (const char16_t* text : {u"%1!d!", u"ends with %", u"\xD83D%1", u"%1\xDC00"}) {
    // Each of these is declined: a typed insert, a trailing %, or a lone surrogate next to an
    // insert.
    EXPECT_FALSE(PreparedMessage::Of(text, {}, TextEncoding::kJson)) << common::Utf16ToUtf8(text);
  }
  // A %r next to an insert is declined where line breaks are written as LF (kUtf8Lf, kTerminal)
  // but prepared for kUtf8.
  EXPECT_FALSE(PreparedMessage::Of(u"a%r%1", {}, TextEncoding::kUtf8Lf));
  EXPECT_FALSE(PreparedMessage::Of(u"a%r%1", {}, TextEncoding::kTerminal));
  EXPECT_TRUE(PreparedMessage::Of(u"a%r%1", {}, TextEncoding::kUtf8));
  // A wrap width of 10 leaves wrapping to the formatter.
  EXPECT_FALSE(PreparedMessage::Of(u"a %1", {10, InsertMode::kReplace, 64}, TextEncoding::kJson));
  // Arguments that arrive escaped give the same.
  const std::vector<std::u16string> ascii = {u"one", u"50% \"two\"\r\n", u"", u"\\x"};
  // The escaped arguments are ASCII only, each passed as its written JSON content with its unit
  // count.
  std::vector<std::string> written(ascii.size());
  std::vector<PreparedMessage::EscapedArgument> escaped;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    AppendJsonStringContent(written[i], ascii[i]);
    escaped.push_back({written[i], ascii[i].size()});
  }
  for (const char16_t* text : texts) {
    std::optional<PreparedMessage> prepared = PreparedMessage::Of(text, {}, TextEncoding::kJson);
    std::string expected, got;
    // The loop above already prepared every text with default options in kJson, so these calls
    // succeed. Escaped and raw arguments must agree in both result and output.
    EXPECT_EQ(prepared->Append(escaped, got), prepared->Append(ascii, expected));
    EXPECT_EQ(got, expected) << common::Utf16ToUtf8(text);
    // Framed, as render frames its output line.
    std::string framed;
    // Each text either fails and leaves got empty, or writes something, so !got.empty() stands for
    // success.
    EXPECT_EQ(prepared->Framed("{", "}\n").Append(escaped, framed), !got.empty());
    if (!got.empty()) EXPECT_EQ(framed, "{" + got + "}\n");
  }
  // Where the prepared form declines, nothing is appended: a missing
  // argument, one that could pair or join with the text beside it.
  std::string out;
  // %5 with four arguments is declined, for escaped and raw arguments alike.
  EXPECT_FALSE(PreparedMessage::Of(u"%5", {}, TextEncoding::kJson)->Append(escaped, out));
  EXPECT_FALSE(PreparedMessage::Of(u"%5", {}, TextEncoding::kJson)->Append(args, out));
  // A lone low surrogate as the argument is declined.
  EXPECT_FALSE(PreparedMessage::Of(u"a%1", {}, TextEncoding::kJson)
                   ->Append({std::u16string(1, char16_t{0xDC00})}, out));
  // In kUtf8Lf, "x\r" followed by %n is declined.
  EXPECT_FALSE(PreparedMessage::Of(u"%1%n", {}, TextEncoding::kUtf8Lf)->Append({u"x\r"}, out));
  // None of the declines above may have written anything.
  EXPECT_TRUE(out.empty());
}

// The cache gives finished text or the formatter's reason, the output as it
// was on failure.
TEST(PreparedMessagesTest, GiveFinishedTextOrAReason) {
  // The cache is built for kUtf8Lf output with default options.
  PreparedMessages cache(TextEncoding::kUtf8Lf, {});
  Message typed{1, 0x409, u"%1!d! items%n"};
  Message plain{2, 0x409, u"%1 and %2%n"};
  std::string out = "before:", error;
  // The typed insert is rendered through the formatter, so "42" with !d! gives 42.
  EXPECT_TRUE(cache.Append(typed, {u"42"}, {}, out, error));
  // The lone high surrogate in an argument comes out as U+FFFD (EF BF BD), and %n comes out as LF.
  EXPECT_TRUE(cache.Append(plain, {u"a", u"b\xD800"}, {}, out, error));
  EXPECT_EQ(out, "before:42 items\na and b\xEF\xBF\xBD\n");
  // On failure, out stays as it was; error holds the reason from the last failure.
  EXPECT_FALSE(cache.Append(typed, {u"many"}, {}, out, error));
  EXPECT_FALSE(cache.Append(plain, {u"a"}, {}, out, error));
  EXPECT_EQ(error, "insert %2: no argument 2 (1 given)");
  EXPECT_EQ(out, "before:42 items\na and b\xEF\xBF\xBD\n");
  // Find gives null for the typed message, whose text has no prepared form, and an entry for
  // plain.
  EXPECT_EQ(cache.Find(typed), nullptr);
  EXPECT_NE(cache.Find(plain), nullptr);
}

}  // namespace
}  // namespace msgtool
