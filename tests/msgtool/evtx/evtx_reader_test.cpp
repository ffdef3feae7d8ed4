// The event-log reader on logs of the test-log writer, on crafted damaged
// logs and on the public sample logs: what a caller sees (events, warnings,
// totals), never the reader's insides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/testlog/evtx_writer.h"
#include "tools/msgtool/evtx/testlog/stdio_bytes.h"

namespace msgtool::evtx {
namespace {

using namespace layout;
using Bytes = std::vector<std::uint8_t>;

// What a read gives, copied out of the callbacks.
struct Result {
  std::vector<Event> events;
  std::vector<std::string> xml;
  std::vector<std::string> xmlWithChild;  // with <Added/> as the root's last child
  std::vector<Warning> warnings;
  Totals totals;
};

Result ReadBytes(const Bytes& log) {
  Result r;
  r.totals = Read(
      log.data(), log.size(),
      [&r](const Record& e) {
        r.events.push_back(e);
        r.xml.emplace_back();
        e.AppendXml(r.xml.back());
        r.xmlWithChild.emplace_back();
        e.AppendXml(r.xmlWithChild.back(), "<Added/>");
      },
      [&r](const Warning& w) { r.warnings.push_back(w); });
  return r;
}

enum class Through { kFile, kPipe };

// The log read from a file, or from a pipe (read forward only).
Result ReadFile(const Bytes& log, Through through) {
  std::FILE* file = std::tmpfile();
  std::fwrite(log.data(), 1, log.size(), file);
  std::rewind(file);
  std::FILE* input = file;
  if (through == Through::kPipe) {
    const std::string command = "cat /proc/self/fd/" + std::to_string(fileno(file));
    input = popen(("exec " + command).c_str(), "r");
  }
  Result r;
  r.totals = Read(
      StdioBytes(input), [&r](const Event& e) { r.events.push_back(e); },
      [&r](const Warning& w) { r.warnings.push_back(w); });
  if (input != file) pclose(input);
  std::fclose(file);
  return r;
}

// The agent's event sources (the registration script's).
const char16_t* const kSources[] = {
    u"VTRA Wren",    u"VTRA Heron",  u"VTRA Plover", u"VTRA Kestrel",    u"VTRA Lark",
    u"VTRA Egret",   u"VTRA Petrel", u"VTRA Finch",  u"VTRA Robin",      u"VTRA Merlin",
    u"VTRA Osprey",  u"VTRA Gannet", u"VTRA Godwit", u"VTRA Avocet",     u"VTRA Curlew",
    u"VTRA Bunting", u"VTRA Siskin", u"Shrike",      u"Vantrell Merlin", u"Jackdaw"};

std::vector<writer::Record> AgentRecords(std::size_t count) {
  const std::u16string strings[] = {
      u"50% done", u"%1 and %%1001",          u"line one\r\nline two", u"Zürich ☃ 東京 \U0001D11E",
      u"",         u"a & b < c > d \"q\" 's'"};
  std::vector<writer::Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    writer::Record r;
    r.provider = kSources[i % 20];
    r.id = static_cast<std::uint16_t>(1000 + i % 300);
    if (i % 4 != 0) r.qualifiers = static_cast<std::uint16_t>(0x4000u * (i % 4));
    r.level = static_cast<std::uint8_t>(2 + i % 3);
    r.computer = u"AGENT-HOST";
    r.time = 133000000000000000u + i * 10000000u;
    for (std::size_t k = 0; k < i % 7; ++k) r.strings.push_back(strings[(i + k) % 6]);
    records.push_back(r);
  }
  return records;
}

void ExpectSame(const writer::Record& written, const Event& read, std::uint64_t number) {
  EXPECT_EQ(read.record, number);
  EXPECT_EQ(read.provider, written.provider);
  EXPECT_EQ(read.source, written.sourceName ? *written.sourceName : written.provider);
  EXPECT_EQ(read.id, written.id);
  EXPECT_EQ(read.qualifiers, written.qualifiers);
  EXPECT_EQ(read.level, written.level);
  EXPECT_EQ(read.channel, written.channel);
  EXPECT_EQ(read.computer, written.computer);
  EXPECT_EQ(read.written, written.time);
  EXPECT_EQ(read.created, written.time);
  EXPECT_EQ(read.strings, written.strings);
  EXPECT_EQ(read.task, 0);
  EXPECT_EQ(read.keywords, 0x80000000000000u);  // classic events
  EXPECT_EQ(read.user, u"");
  EXPECT_EQ(read.eventRecordId, number);
  EXPECT_EQ(read.names, std::vector<std::u16string>(written.strings.size()));
  EXPECT_EQ(read.binary, u"");
  EXPECT_FALSE(read.processingError);
}

TEST(EvtxReader, ReadsEveryRecordOfSeveralChunksFromMemoryAFileAndAPipe) {
  const auto records = AgentRecords(1500);
  const Bytes log = writer::WriteLog(records);
  ASSERT_GT(log.size(), kFileHeaderSize + 3 * kChunkSize);
  for (const Result& r :
       {ReadBytes(log), ReadFile(log, Through::kFile), ReadFile(log, Through::kPipe)}) {
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.events.size(), records.size());
    EXPECT_EQ(r.totals.records, records.size());
    EXPECT_EQ(r.totals.damagedRecords + r.totals.damagedChunks, 0u);
    for (std::size_t i = 0; i < records.size(); ++i) ExpectSame(records[i], r.events[i], i + 1);
  }
}

// Chunk 1 damaged: without its signature it is skipped; with a header
// whose cached string offsets were rewritten after its checksum, the
// header checksum does not match and its records, whole, are all read.
// One warning for the chunk either way.
TEST(EvtxReader, SkipsAChunkWithoutItsSignatureAndKeepsOneWithADamagedHeader) {
  const auto records = AgentRecords(1500);
  for (const bool signature : {true, false}) {
    SCOPED_TRACE(signature ? "no signature" : "header damaged");
    writer::Options options;
    (signature ? options.damagedChunk : options.staleHeaderChunk) = 1;
    const Result r = ReadBytes(writer::WriteLog(records, options));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].offset, kFileHeaderSize + kChunkSize);
    if (!signature) {
      EXPECT_EQ(r.warnings[0].what,
                "chunk at offset 0x11000: header checksum does not match; "
                "each record checked on its own");
      EXPECT_EQ(r.totals.damagedChunks + r.totals.damagedRecords, 0u);
      ASSERT_EQ(r.events.size(), records.size());
      for (std::size_t i = 0; i < records.size(); ++i) ExpectSame(records[i], r.events[i], i + 1);
      continue;
    }
    EXPECT_NE(r.warnings[0].what.find("chunk"), std::string::npos);
    EXPECT_EQ(r.totals.damagedChunks, 1u);
    ASSERT_GT(r.events.size(), 600u);
    ASSERT_LT(r.events.size(), records.size());
    // Chunk 0's records, then chunk 2's onward: numbers skip chunk 1's.
    std::size_t i = 0;
    while (i + 1 < r.events.size() && r.events[i + 1].record == r.events[i].record + 1) ++i;
    ASSERT_LT(i + 1, r.events.size());
    const std::uint64_t resumed = r.events[i + 1].record;
    EXPECT_GT(resumed, r.events[i].record + 1);
    for (std::size_t k = i + 1; k < r.events.size(); ++k)
      ExpectSame(records[r.events[k].record - 1], r.events[k], r.events[k].record);
  }
}

TEST(EvtxReader, ReadsALogWrittenWithoutChecksums) {
  writer::Options options;
  options.checksums = writer::Checksums::kZero;
  const Result r = ReadBytes(writer::WriteLog(AgentRecords(800), options));
  EXPECT_EQ(r.events.size(), 800u);
  EXPECT_EQ(r.totals.damagedChunks, 0u);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(EvtxReader, WritesTheEventXmlAsThePlatformRendersIt) {
  writer::Record record;
  record.provider = u"VTRA Wren";
  record.sourceName = u"VTRA Wren";
  record.id = 4150;
  record.qualifiers = 0xC000;
  record.level = 2;
  record.computer = u"HOST";
  record.time = 131124751716816408u;
  record.strings = {u"a & b <c>", u"Zürich"};
  const Result r = ReadBytes(writer::WriteLog({record}));
  ASSERT_EQ(r.xml.size(), 1u);
  EXPECT_EQ(r.xml[0],
            "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
            "<Provider Name='VTRA Wren' EventSourceName='VTRA Wren'/>"
            "<EventID Qualifiers='49152'>4150</EventID><Level>2</Level><Task>0</Task>"
            "<Keywords>0x80000000000000</Keywords>"
            "<TimeCreated SystemTime='2016-07-08T18:12:51.6816408Z'/>"
            "<EventRecordID>1</EventRecordID><Channel>VTRA</Channel><Computer>HOST</Computer>"
            "<Security/></System><EventData><Data>a &amp; b &lt;c&gt;</Data>"
            "<Data>Zürich</Data></EventData></Event>");
}

Bytes Le(std::uint64_t value, std::size_t size) {
  Bytes b;
  for (std::size_t i = 0; i < size; ++i)
    b.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
  return b;
}

Bytes Utf16(std::u16string_view text, bool terminated) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

TEST(EvtxReader, WritesEveryValueTypeAsInsertionStringsAndXml) {
  const Bytes sid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                     0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE8, 3, 0, 0};
  const Bytes guid = {0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                      0xA5, 0xBA, 0x3E, 0x3B, 0x03, 0x28, 0xC3, 0x0D};
  const Bytes systemTime = {0xE0, 0x07, 7, 0, 5, 0, 8, 0, 18, 0, 12, 0, 51, 0, 0x2A, 0x02};
  Bytes strings = Utf16(u"one", true);
  const Bytes two = Utf16(u"two", true);
  strings.insert(strings.end(), two.begin(), two.end());
  Bytes real32(4), real64(8);
  const float f = 1.5f;
  const double d = -0.25;
  std::memcpy(real32.data(), &f, 4);
  std::memcpy(real64.data(), &d, 8);
  const struct {
    std::uint8_t type;
    Bytes bytes;
    std::vector<std::u16string> strings;  // what the insertion strings are
    std::string xml;                      // the EventData element's content
  } kCases[] = {
      // A normal substitution keeps its element; a NULL value is no string.
      {kNull, {}, {}, "<Data></Data>"},
      {kAnsiString, {'a', 'n', 's', 'i', 0}, {u"ansi"}, "<Data>ansi</Data>"},
      {kInt8, {0xFB}, {u"-5"}, "<Data>-5</Data>"},
      {kUInt8, {0xFB}, {u"251"}, "<Data>251</Data>"},
      {kInt16, Le(0xFFFE, 2), {u"-2"}, "<Data>-2</Data>"},
      {kUInt16, Le(0xFFFE, 2), {u"65534"}, "<Data>65534</Data>"},
      {kInt32, Le(0xFFFFFFFF, 4), {u"-1"}, "<Data>-1</Data>"},
      {kUInt32, Le(0xFFFFFFFF, 4), {u"4294967295"}, "<Data>4294967295</Data>"},
      {kInt64, Le(~0ull, 8), {u"-1"}, "<Data>-1</Data>"},
      {kUInt64, Le(~0ull, 8), {u"18446744073709551615"}, "<Data>18446744073709551615</Data>"},
      {kReal32, real32, {u"1.5"}, "<Data>1.5</Data>"},
      {kReal64, real64, {u"-0.25"}, "<Data>-0.25</Data>"},
      {kBool, Le(1, 4), {u"true"}, "<Data>true</Data>"},
      {kBinary, {0x0A, 0xB0}, {u"0AB0"}, "<Data>0AB0</Data>"},
      {kGuid,
       guid,
       {u"{54849625-5478-4994-A5BA-3E3B0328C30D}"},
       "<Data>{54849625-5478-4994-A5BA-3E3B0328C30D}</Data>"},
      {kSizeT, Le(0x1234, 8), {u"0x1234"}, "<Data>0x1234</Data>"},
      {kFileTime,
       Le(131124751716816408u, 8),
       {u"2016-07-08T18:12:51.6816408Z"},
       "<Data>2016-07-08T18:12:51.6816408Z</Data>"},
      {kSystemTime,
       systemTime,
       {u"2016-07-08T18:12:51.5540000Z"},
       "<Data>2016-07-08T18:12:51.5540000Z</Data>"},
      {kSid, sid, {u"S-1-5-21-1-2-3-1000"}, "<Data>S-1-5-21-1-2-3-1000</Data>"},
      {kHexInt32, Le(0x3E7, 4), {u"0x3e7"}, "<Data>0x3e7</Data>"},
      {kHexInt64,
       Le(0x8020000000000000u, 8),
       {u"0x8020000000000000"},
       "<Data>0x8020000000000000</Data>"},
      {kString | kArray, strings, {u"one", u"two"}, "<Data>one</Data><Data>two</Data>"},
      {kUInt16 | kArray, {7, 0, 8, 0}, {u"7", u"8"}, "<Data>7</Data><Data>8</Data>"},
      {kSid | kArray, sid, {u"S-1-5-21-1-2-3-1000"}, "<Data>S-1-5-21-1-2-3-1000</Data>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    writer::Record record;
    record.provider = u"VTRA Lark";
    record.values.push_back(writer::TypedValue{c.type, c.bytes});
    const Result r = ReadBytes(writer::WriteLog({record}));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.events[0].strings, c.strings);
    const std::string data = "<EventData>" + c.xml + "</EventData>";
    EXPECT_NE(r.xml[0].find(data), std::string::npos) << r.xml[0];
  }
}

// The platform's shape of the event's XML: an element that holds an array
// is repeated once per item (attributes and all), one that holds an
// optional substitution of a NULL value is left out, and so is an attribute
// whose optional substitution is NULL or empty. The insertion strings stay
// what the values hold.
TEST(EvtxReader, WritesArraysAndOptionalValuesInThePlatformsShape) {
  const Bytes ab = [] {
    Bytes b = Utf16(u"a", true);
    const Bytes second = Utf16(u"b", true);
    b.insert(b.end(), second.begin(), second.end());
    return b;
  }();
  const Bytes numbers = {1, 0, 0, 0, 2, 0, 0, 0};
  const struct {
    const char* what;
    std::vector<writer::TypedValue> values;
    std::vector<writer::DataForm> forms;
    std::vector<std::u16string> strings;
    std::string xml;  // the EventData element's content
  } kCases[] = {
      {"named string array",
       {{kString | kArray, ab}},
       {{u"List", false}},
       {u"a", u"b"},
       "<Data Name='List'>a</Data><Data Name='List'>b</Data>"},
      {"optional arrays",
       {{kString | kArray, ab}, {kUInt32 | kArray, numbers}},
       {{u"L", true}, {u"N", true}},
       {u"a", u"b", u"1", u"2"},
       "<Data Name='L'>a</Data><Data Name='L'>b</Data><Data Name='N'>1</Data>"
       "<Data Name='N'>2</Data>"},
      {"array of no items", {{kString | kArray, {}}}, {}, {}, "<Data></Data>"},
      {"optional NULL", {{kNull, {}}}, {{u"", true}}, {}, ""},
      {"optional NULL, named",
       {{kNull, {}}, {kUInt8, {7}}},
       {{u"Gone", true}},
       {u"", u"7"},
       "<Data>7</Data>"},
      {"normal NULL, named", {{kNull, {}}}, {{u"Kept", false}}, {}, "<Data Name='Kept'></Data>"},
      {"optional empty string",
       {{kString, {}}},
       {{u"Empty", true}},
       {u""},
       "<Data Name='Empty'></Data>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    writer::Record record;
    record.provider = u"VTRA Lark";
    record.sourceName = u"";  // an optional attribute's empty value: left out
    record.values = c.values;
    record.forms = c.forms;
    const Result r = ReadBytes(writer::WriteLog({record}));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.events[0].strings, c.strings);
    EXPECT_NE(r.xml[0].find("<Provider Name='VTRA Lark'/>"), std::string::npos) << r.xml[0];
    const std::string data = "</System><EventData>" + c.xml + "</EventData></Event>";
    EXPECT_NE(r.xml[0].find(data), std::string::npos) << r.xml[0];
  }
}

// TimeCreated stored as text, as logs of forwarded events have it: the
// ISO 8601 forms the platform writes, and text of any other form giving
// no time (the record is read all the same).
TEST(EvtxReader, ReadsTimeCreatedStoredAsText) {
  constexpr std::uint64_t kSecond = 131124751710000000u;  // 2016-07-08T18:12:51Z
  const struct {
    std::u16string text;
    std::optional<std::uint64_t> created;
  } kCases[] = {
      {u"2016-07-08T18:12:51.6816408Z", kSecond + 6816408},
      {u"2016-07-08T18:12:51Z", kSecond},
      {u"2016-07-08T18:12:51.5Z", kSecond + 5000000},
      {u"2016-07-08T18:12:51.681640800Z", kSecond + 6816408},  // nine digits: 100 ns kept
      {u"1601-01-01T00:00:00Z", 0},
      {u"2016-02-29T00:00:00Z", 131011776000000000u},
      {u"2015-02-29T00:00:00Z", std::nullopt},  // no such day
      {u"2016-07-08 18:12:51Z", std::nullopt},
      {u"2016-07-08T18:12:51.6816408", std::nullopt},
      {u"2016-07-08T18:12:51.Z", std::nullopt},
      {u"2016-07-08T18:12:51.6816408000Z", std::nullopt},
      {u"2016-07-08T24:00:00Z", std::nullopt},
      {u"1600-12-31T23:59:59Z", std::nullopt},
      {u"", std::nullopt},
  };
  std::vector<writer::Record> records;
  for (const auto& c : kCases) {
    writer::Record r;
    r.provider = u"Forwarded";
    r.time = 42;
    r.timeText = c.text;
    records.push_back(r);
  }
  const Result r = ReadBytes(writer::WriteLog(records));
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.events.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(std::string(kCases[i].text.begin(), kCases[i].text.end()));
    EXPECT_EQ(r.events[i].created, kCases[i].created);
    EXPECT_EQ(r.events[i].written, 42u);
  }
}

// The fields beside the insertion strings: what each holds, and strings
// that are what the record's values hold, no more.
TEST(EvtxReader, CollectsTheRecordsOwnFieldsAndItsDataAsItHoldsThem) {
  using Strings = std::vector<std::u16string>;
  const struct {
    const char* what;
    std::function<void(writer::Record&)> write;
    std::function<void(const Event&)> expect;
  } kCases[] = {
      {"a renumbered record: header and EventRecordID, header time zero",
       [](writer::Record& r) {
         r.eventRecordId = 111;
         r.time = 131124751716816408u;
         r.written = 0;
       },
       [](const Event& e) {
         EXPECT_EQ(e.record, 1u);
         EXPECT_EQ(e.eventRecordId, 111u);
         EXPECT_EQ(e.written, 0u);
         EXPECT_EQ(e.created, 131124751716816408u);
       }},
      {"audit keywords", [](writer::Record& r) { r.keywords = 0x8020000000000000u; },
       [](const Event& e) { EXPECT_EQ(e.keywords, 0x8020000000000000u); }},
      {"named data, a repeated name, an unnamed item",
       [](writer::Record& r) {
         r.values = {writer::StringValue(u"S-1-5-18"), writer::StringValue(u"a\x1B[31m"),
                     writer::StringValue(u"two\r\nlines"), writer::StringValue(u"x")};
         r.forms = {{u"SubjectUserSid"}, {u"Cmd"}, {}, {u"Cmd"}};
       },
       [](const Event& e) {
         EXPECT_EQ(e.strings, (Strings{u"S-1-5-18", u"a\x1B[31m", u"two\r\nlines", u"x"}));
         EXPECT_EQ(e.names, (Strings{u"SubjectUserSid", u"Cmd", u"", u"Cmd"}));
       }},
      {"NULL values: an empty string before a value, none after the last",
       [](writer::Record& r) {
         r.values = {{kNull, {}}, writer::StringValue(u"x"), {kNull, {}}, {kNull, {}}};
         r.forms = {{u"A", true}, {u"B"}, {u"C", true}, {u"D", true}};
       },
       [](const Event& e) {
         EXPECT_EQ(e.strings, (Strings{u"", u"x"}));
         EXPECT_EQ(e.names, (Strings{u"A", u"B"}));
       }},
      {"binary data",
       [](writer::Record& r) {
         r.strings = {u"s"};
         r.binary = std::vector<std::uint8_t>{0x0A, 0xB0};
       },
       [](const Event& e) {
         EXPECT_EQ(e.strings, Strings{u"s"});
         EXPECT_EQ(e.binary, u"0AB0");
       }},
      {"an error record's processing error data",
       [](writer::Record& r) {
         r.strings = {u"not written"};
         r.processingError = writer::ProcessingErrorData{15005, u"Reason", {1, 2}};
       },
       [](const Event& e) {
         EXPECT_TRUE(e.strings.empty());
         ASSERT_TRUE(e.processingError);
         EXPECT_EQ(e.processingError->code, 15005u);
         EXPECT_EQ(e.processingError->dataItem, u"Reason");
         EXPECT_EQ(e.processingError->payload, u"0102");
       }},
      {"UserData: leaves by their names; one whose values are in attributes gives none",
       [](writer::Record& r) {
         r.userData = true;
         r.values = {writer::StringValue(u"v"), writer::StringValue(u"w")};
         r.forms = {{u"Param1"}, {u"Param2"}};
         writer::Markup attributes;
         attributes.name = u"OnlyAttributes";
         attributes.attributes = {{u"a", u"1"}, {u"b", u"2"}};
         r.markup = {attributes, attributes};
       },
       [](const Event& e) {
         EXPECT_EQ(e.strings, (Strings{u"v", u"w"}));
         EXPECT_EQ(e.names, (Strings{u"Param1", u"Param2"}));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    writer::Record record;
    record.provider = u"VTRA Lark";
    c.write(record);
    const Result r = ReadBytes(writer::WriteLog({record}));
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.events.size(), 1u);
    c.expect(r.events[0]);
  }
}

// Crafted logs: one chunk whose single record holds `xml` as its binary XML
// (offsets in it are chunk offsets: the XML starts at kXmlStart), after the
// bytes `before` when there are any (the XML then starts that much later).
constexpr std::uint32_t kXmlStart = kChunkHeaderSize + kRecordHeaderSize;

void Set32(std::uint8_t* at, std::uint32_t value) {
  const Bytes b = Le(value, 4);
  std::copy(b.begin(), b.end(), at);
}

// A chunk header's checksum: over bytes 0-120 and 128-512.
void SetChunkHeaderChecksum(std::uint8_t* chunk) {
  Set32(chunk + kChunkChecksum,
        Crc32(chunk + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, Crc32(chunk, 120)));
}

Bytes CraftedLog(const Bytes& xml, const Bytes& before = {}) {
  Bytes log(kFileHeaderSize + kChunkSize);
  std::uint8_t* h = log.data();
  std::memcpy(h, kFileSignature, 8);
  h[kFileMajorVersion] = 3;
  h[kFileMinorVersion] = 1;
  const Bytes sum = Le(Crc32(h, kFileChecksummed), 4);
  std::copy(sum.begin(), sum.end(), h + kFileChecksum);
  std::uint8_t* c = h + kFileHeaderSize;
  std::memcpy(c, kChunkSignature, 8);
  std::size_t size = kRecordHeaderSize + xml.size() + 4;
  size = (size + 7) / 8 * 8;
  Bytes record = Le(kRecordSignature, 4);
  for (const Bytes& field : {Le(size, 4), Le(1, 8), Le(0, 8)})
    record.insert(record.end(), field.begin(), field.end());
  record.insert(record.end(), xml.begin(), xml.end());
  record.resize(size - 4);
  const Bytes copy = Le(size, 4);
  record.insert(record.end(), copy.begin(), copy.end());
  record.insert(record.begin(), before.begin(), before.end());
  size = record.size();
  std::copy(record.begin(), record.end(), c + kChunkHeaderSize);
  Set32(c + kChunkFreeSpace, static_cast<std::uint32_t>(kChunkHeaderSize + size));
  Set32(c + kChunkRecordsChecksum, Crc32(c + kChunkHeaderSize, size));
  SetChunkHeaderChecksum(c);
  return log;
}

// An element named by a name stored in place at `at`, opened and left open.
Bytes OpenElement(std::uint32_t at) {
  Bytes e = {kOpenStartElement, 0xFF, 0xFF, 0, 0, 0, 0};
  const Bytes name = Le(at + 11, 4);
  e.insert(e.end(), name.begin(), name.end());
  const Bytes stored = {0, 0, 0, 0, 0, 0, 1, 0, 'E', 0, 0, 0};
  e.insert(e.end(), stored.begin(), stored.end());
  e.push_back(kCloseStartElement);
  return e;
}

// Binary XML written by hand, offsets counted from kXmlStart: names stored
// in place where they are used.
class Crafted {
 public:
  explicit Crafted(std::uint32_t start = kXmlStart) : m_start(start) {}
  Crafted& Token(std::initializer_list<std::uint8_t> bytes) {
    m_xml.insert(m_xml.end(), bytes);
    return *this;
  }
  // A name's offset, then the name stored right there.
  Crafted& Name(std::u16string_view name) {
    const Bytes offset = Le(m_start + m_xml.size() + 4, 4);
    m_xml.insert(m_xml.end(), offset.begin(), offset.end());
    const Bytes header = Le(0, 6), length = Le(name.size(), 2), text = Utf16(name, true);
    for (const Bytes* part : {&header, &length, &text})
      m_xml.insert(m_xml.end(), part->begin(), part->end());
    return *this;
  }
  Crafted& Text(std::u16string_view text) {
    const Bytes length = Le(text.size(), 2), units = Utf16(text, false);
    m_xml.insert(m_xml.end(), length.begin(), length.end());
    m_xml.insert(m_xml.end(), units.begin(), units.end());
    return *this;
  }
  Crafted& Open(std::u16string_view name) {
    return Token({kOpenStartElement, 0xFF, 0xFF, 0, 0, 0, 0})
        .Name(name)
        .Token({kCloseStartElement});
  }
  const Bytes& Data() const { return m_xml; }

 private:
  std::uint32_t m_start;
  Bytes m_xml;
};

// A template instance defined in place right after it (at kDefinition),
// with the body given (it starts at kBody) and the values after it.
constexpr std::uint32_t kDefinition = kXmlStart + 4 + 10;
constexpr std::uint32_t kBody = kDefinition + 24;
Bytes TemplateInstance(const Bytes& body, const Bytes& values) {
  Bytes x = {kFragmentHeader, 1, 1, 0, kTemplateInstance, 1, 0, 0, 0, 0};
  const Bytes at = Le(kDefinition, 4), header = Le(0, 4 + 16), size = Le(body.size(), 4);
  for (const Bytes* part : {&at, &header, &size, &body, &values})
    x.insert(x.end(), part->begin(), part->end());
  x.push_back(kEndOfStream);
  return x;
}

// A number field filled by a substitution is the number its value's text
// states: the value alone is read as a number, a value with text after it
// as the text of both, a value whose text is no number of the field's kind
// (hexadecimal for a decimal field, too large, negative) gives none.
TEST(EvtxReader, ReadsNumberFieldsAsTheirValuesTextStatesThem) {
  const struct {
    const char* what;
    std::u16string element;  // below System
    std::uint8_t type;
    Bytes bytes;
    std::u16string textAfter;
    std::function<void(const Event&)> expect;
  } kCases[] = {
      {"UInt16 event ID", u"EventID", kUInt16, Le(4625, 2), u"",
       [](const Event& e) { EXPECT_EQ(e.id, 4625u); }},
      {"a value with text after it", u"EventID", kUInt16, Le(46, 2), u"25",
       [](const Event& e) { EXPECT_EQ(e.id, 4625u); }},
      {"hexadecimal event ID", u"EventID", kHexInt32, Le(7, 4), u"",
       [](const Event& e) { EXPECT_EQ(e.id, 0u); }},
      {"an event ID beyond 16 bits", u"EventID", kUInt32, Le(70000, 4), u"",
       [](const Event& e) { EXPECT_EQ(e.id, 0u); }},
      {"signed level", u"Level", kInt8, {3}, u"", [](const Event& e) { EXPECT_EQ(e.level, 3u); }},
      {"negative level",
       u"Level",
       kInt8,
       {0xFF},
       u"",
       [](const Event& e) { EXPECT_FALSE(e.level); }},
      {"UInt64 record ID", u"EventRecordID", kUInt64, Le(1u << 20, 8), u"",
       [](const Event& e) { EXPECT_EQ(e.eventRecordId, 1u << 20); }},
      {"hexadecimal keywords", u"Keywords", kHexInt64, Le(0x8020000000000000u, 8), u"",
       [](const Event& e) { EXPECT_EQ(e.keywords, 0x8020000000000000u); }},
      {"decimal keywords", u"Keywords", kUInt64, Le(5, 8), u"",
       [](const Event& e) { EXPECT_FALSE(e.keywords); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Crafted body(kBody);
    body.Token({kFragmentHeader, 1, 1, 0}).Open(u"Event").Open(u"System").Open(c.element);
    body.Token({kNormalSubstitution, 0, 0, c.type});
    if (!c.textAfter.empty()) body.Token({kValue, kString}).Text(c.textAfter);
    body.Token({kEndElement, kEndElement, kEndElement, kEndOfStream});
    Bytes values = Le(1, 4);
    for (const Bytes& part : {Le(c.bytes.size(), 2), Bytes{c.type, 0}, c.bytes})
      values.insert(values.end(), part.begin(), part.end());
    const Result r = ReadBytes(CraftedLog(TemplateInstance(body.Data(), values)));
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.events.size(), 1u);
    c.expect(r.events[0]);
  }
}

TEST(EvtxReader, ReadsReferencesCDataAndProcessingInstructions) {
  Crafted xml;
  xml.Token({kFragmentHeader, 1, 1, 0, kPITarget})
      .Name(u"xml-stylesheet")
      .Token({kPIData})
      .Text(u"href='a'");
  xml.Open(u"Event").Open(u"EventData").Open(u"Data");
  xml.Token({kValue | kMore, kString}).Text(u"a");
  xml.Token({kCharRef | kMore, 0x26, 0});
  xml.Token({kEntityRef | kMore}).Name(u"lt");
  xml.Token({kCData}).Text(u"x<y");
  xml.Token({kEndElement, kEndElement, kEndElement, kEndOfStream});
  const Result r = ReadBytes(CraftedLog(xml.Data()));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.events[0].strings, std::vector<std::u16string>{u"a&<x<y"});
  EXPECT_EQ(r.xml[0],
            "<?xml-stylesheet href='a'?><Event><EventData><Data>a&#38;&lt;<![CDATA[x<y]]>"
            "</Data></EventData></Event>");
  EXPECT_EQ(r.xmlWithChild[0],
            "<?xml-stylesheet href='a'?><Event><EventData><Data>a&#38;&lt;<![CDATA[x<y]]>"
            "</Data></EventData><Added/></Event>");
}

// Children added to the root element go last inside it, also where the
// root is written empty or the record has none; the record handed to the
// callback is not copied.
TEST(EvtxReader, AddsChildrenLastInTheRootElement) {
  static_assert(!std::is_copy_constructible_v<Record> && !std::is_move_constructible_v<Record>);
  Crafted xml;
  xml.Token({kFragmentHeader, 1, 1, 0, kOpenStartElement, 0xFF, 0xFF, 0, 0, 0, 0})
      .Name(u"Event")
      .Token({kCloseEmptyElement, kEndOfStream});
  const Result r = ReadBytes(CraftedLog(xml.Data()));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.xml[0], "<Event/>");
  EXPECT_EQ(r.xmlWithChild[0], "<Event><Added/></Event>");
  // A record of no element still gives one, to hold the children.
  const Result none = ReadBytes(CraftedLog({kFragmentHeader, 1, 1, 0, kEndOfStream}));
  ASSERT_EQ(none.events.size(), 1u);
  EXPECT_EQ(none.xmlWithChild[0], "<Event><Added/></Event>");
}

// A chunk's checksums are checked unless the log has none: its file header
// says so, or both fields of the chunk are zero (a chunk written without
// them, whatever the file header says). One field alone zero is damage.
TEST(EvtxReader, ChecksAChunksChecksumsUnlessTheLogHasNone) {
  const auto records = AgentRecords(1200);
  const Bytes withChecksums = writer::WriteLog(records);
  writer::Options none;
  none.checksums = writer::Checksums::kZero;
  const Bytes without = writer::WriteLog(records, none);
  constexpr std::size_t kChunk = kFileHeaderSize;  // the first chunk's offset
  // The first chunk's two fields set to `header` and `records`.
  auto fields = [](Bytes log, std::uint32_t header, std::uint32_t records) {
    Set32(log.data() + kChunk + kChunkRecordsChecksum, records);
    Set32(log.data() + kChunk + kChunkChecksum, header);
    return log;
  };
  const struct {
    const char* name;
    std::function<Bytes()> log;
    bool checked;  // whether the chunk is found damaged
  } kCases[] = {
      {"both zero, the file header not saying so", [&] { return fields(withChecksums, 0, 0); },
       false},
      {"the file header saying none, the fields not zero",
       [&] { return fields(without, 0x12345678, 0x9ABCDEF0); }, false},
      {"only the header checksum zero",
       [&] {
         const Bytes b = withChecksums;
         return fields(b, 0, Le32(b.data() + kChunk + kChunkRecordsChecksum));
       },
       true},
      {"only the records checksum zero (the header checksum over it)",
       [&] {
         Bytes b = fields(withChecksums, 0, 0);
         SetChunkHeaderChecksum(b.data() + kChunk);
         return b;
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = ReadBytes(c.log());
    if (c.checked) {
      EXPECT_EQ(r.warnings.size(), 1u);
      for (const Warning& w : r.warnings) EXPECT_EQ(w.offset, kChunk);
    } else {
      EXPECT_TRUE(r.warnings.empty());
      EXPECT_EQ(r.events.size(), records.size());
    }
  }
}

// Names are a chunk's own: the next chunk holds another name at the same
// offset (real logs do; here each chunk's first record stores its template,
// and so its names, where the other chunk's first record does).
TEST(EvtxReader, TakesEachChunksNamesFromThatChunk) {
  writer::Options options;
  options.recordsPerChunk = 1;
  std::vector<writer::Record> records(2);
  const char16_t* const kNames[] = {u"Alpha", u"Omega"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].provider = u"VTRA Wren";
    writer::Markup element;  // <name/>
    element.name = kNames[i];
    records[i].markup.push_back(element);
  }
  const Result r = ReadBytes(writer::WriteLog(records, options));
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.xml.size(), 2u);
  EXPECT_NE(r.xml[0].find("<Alpha/></EventData>"), std::string::npos) << r.xml[0];
  EXPECT_NE(r.xml[1].find("<Omega/></EventData>"), std::string::npos) << r.xml[1];
}

// Damage of every kind: each a change to a good log, and what a caller sees.
TEST(EvtxReader, ReportsDamageAndReadsWhatIsLeft) {
  const auto records = AgentRecords(1200);
  const Bytes good = writer::WriteLog(records);
  const std::size_t total = records.size();
  const std::size_t first = kFileHeaderSize + kChunkHeaderSize;  // the first record
  const std::uint32_t firstSize = Le32(good.data() + first + kRecordSize);
  const std::size_t second = first + firstSize;

  // A template whose body instantiates itself.
  Bytes self = {kFragmentHeader, 1, 1, 0, kTemplateInstance, 1, 0, 0, 0, 0};
  {
    const Bytes at = Le(kDefinition, 4);
    self.insert(self.end(), at.begin(), at.end());
    self.insert(self.end(), {0, 0, 0, 0, kEndOfStream});
  }
  const Bytes loop = TemplateInstance(self, {0, 0, 0, 0});
  Bytes deep = {kFragmentHeader, 1, 1, 0};
  for (int i = 0; i < 200; ++i) {
    const Bytes e = OpenElement(static_cast<std::uint32_t>(kXmlStart + deep.size()));
    deep.insert(deep.end(), e.begin(), e.end());
  }
  // A template that puts one 30000-byte value in its body 3000 times.
  Bytes body = {kFragmentHeader, 1, 1, 0};
  const Bytes open = OpenElement(kBody + 4);
  body.insert(body.end(), open.begin(), open.end());
  for (int i = 0; i < 3000; ++i) body.insert(body.end(), {kNormalSubstitution, 0, 0, kString});
  body.insert(body.end(), {kEndElement, kEndOfStream});
  Bytes value = {1, 0, 0, 0, 0x30, 0x75, kString, 0};
  value.resize(value.size() + 30000, 'x');
  const Bytes bomb = TemplateInstance(body, value);
  // A record header cut short (signature and a size too small for a record)
  // with a whole record right after it, closer than a record's least size.
  Bytes torn = Le(kRecordSignature, 4);
  for (const Bytes& field : {Le(16, 4), Le(0, 8)})
    torn.insert(torn.end(), field.begin(), field.end());
  Crafted afterTorn(static_cast<std::uint32_t>(kXmlStart + torn.size()));
  afterTorn.Token({kFragmentHeader, 1, 1, 0}).Open(u"Event").Token({kEndElement, kEndOfStream});

  // How many records a damaged log still gives.
  enum class Left { kNone, kOne, kAll, kAllButOne, kAllButFirstChunk, kSome };
  constexpr std::size_t kSeveral = ~std::size_t{0};  // more than one damaged record
  const struct {
    const char* name;
    std::function<Bytes()> log;
    Left left;
    std::size_t damagedRecords, damagedChunks;
    const char* what = nullptr;  // part of the warning, when it names the fault
  } kCases[] = {
      {"empty file", [] { return Bytes{}; }, Left::kNone, 0, 0},
      {"truncated file header", [&] { return Bytes(good.begin(), good.begin() + 100); },
       Left::kNone, 0, 0},
      {"not a log", [] { return Bytes(100000, 0x5A); }, Left::kNone, 0, 0},
      {"bad file header checksum",
       [&] {
         Bytes b = good;
         b[kFileNextRecord] ^= 1;
         return b;
       },
       Left::kAll, 0, 0},
      {"bad file signature, chunks whole",
       [&] {
         Bytes b = good;
         b[0] = 'X';
         return b;
       },
       Left::kAll, 0, 0},
      {"file ends inside a chunk", [&] { return Bytes(good.begin(), good.end() - 1000); },
       Left::kSome, 0, 1},
      {"bad chunk signature",
       [&] {
         Bytes b = good;
         b[kFileHeaderSize] = 'X';
         return b;
       },
       Left::kAllButFirstChunk, 0, 1},
      // A damaged chunk header: its records checked on their own.
      {"bad chunk header checksum",
       [&] {
         Bytes b = good;
         b[kFileHeaderSize + kChunkRecordsChecksum + 8] ^= 1;
         return b;
       },
       Left::kAll, 0, 0, "header checksum does not match; each record checked on its own"},
      {"free space offset outside the chunk",
       [&] {
         Bytes b = good;
         b[kFileHeaderSize + kChunkFreeSpace + 2] = 9;
         return b;
       },
       Left::kAll, 0, 0, "each record checked on its own"},
      {"free space offset outside the chunk, its header checksum over it",
       [&] {
         Bytes b = good;
         b[kFileHeaderSize + kChunkFreeSpace + 2] = 9;
         SetChunkHeaderChecksum(b.data() + kFileHeaderSize);
         return b;
       },
       Left::kAll, 0, 0, "free space offset 0x9"},
      {"bad chunk header checksum and a damaged record",
       [&] {
         Bytes b = good;
         b[kFileHeaderSize + kChunkStringTable] ^= 1;
         b[second] = 'X';
         return b;
       },
       Left::kAllButOne, 1, 0, "header checksum does not match"},
      {"record size beyond the chunk",
       [&] {
         Bytes b = good;
         b[first + kRecordSize + 2] = 0x7F;
         return b;
       },
       Left::kAllButOne, 1, 0},
      {"record size copy differs",
       [&] {
         Bytes b = good;
         b[second - 4] ^= 0x10;
         return b;
       },
       Left::kAllButOne, 1, 0},
      {"record signature damaged",
       [&] {
         Bytes b = good;
         b[second] = 'X';
         return b;
       },
       Left::kAllButOne, 1, 0},
      {"template definition outside the chunk",
       [&] {
         Bytes b = good;
         b[second + kRecordHeaderSize + 4 + 9] = 0x7F;
         return b;
       },
       Left::kAllButOne, 1, 0},
      // Every record of the chunk that uses the template is damaged.
      {"template's element name outside the chunk",
       [&] {
         Bytes b = good;
         b[first + kRecordHeaderSize + 4 + 10 + 24 + 4 + 10] = 0x7F;
         return b;
       },
       Left::kSome, kSeveral, 0},
      {"template that uses itself", [&] { return CraftedLog(loop); }, Left::kNone, 1, 0,
       "contains itself"},
      {"elements nested 200 deep", [&] { return CraftedLog(deep); }, Left::kNone, 1, 0,
       "nested too deeply"},
      {"template expanding to 90 MB", [&] { return CraftedLog(bomb); }, Left::kNone, 1, 0,
       "beyond the limit"},
      {"record header cut short, the next record within a record's least size",
       [&] { return CraftedLog(afterTorn.Data(), torn); }, Left::kOne, 1, 0},
      {"binary XML cut short", [&] { return CraftedLog(Bytes(deep.begin(), deep.begin() + 30)); },
       Left::kNone, 1, 0},
  };
  const std::size_t firstChunk =
      ReadBytes(Bytes(good.begin(), good.begin() + kFileHeaderSize + kChunkSize)).events.size();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = ReadBytes(c.log());
    EXPECT_FALSE(r.warnings.empty());
    for (const auto& w : r.warnings) EXPECT_EQ(w.what.find('\n'), std::string::npos);
    if (c.damagedRecords == kSeveral) {
      EXPECT_GT(r.totals.damagedRecords, 1u);
    } else {
      EXPECT_EQ(r.totals.damagedRecords, c.damagedRecords);
    }
    EXPECT_EQ(r.totals.damagedChunks, c.damagedChunks);
    EXPECT_EQ(r.totals.records, r.events.size());
    if (c.what != nullptr) {
      EXPECT_TRUE(std::any_of(r.warnings.begin(), r.warnings.end(), [&c](const Warning& w) {
        return w.what.find(c.what) != std::string::npos;
      }));
    }
    switch (c.left) {
      case Left::kNone:
        EXPECT_EQ(r.events.size(), 0u);
        break;
      case Left::kOne:  // a crafted log's one record
        EXPECT_EQ(r.events.size(), 1u);
        break;
      case Left::kAll:
        EXPECT_EQ(r.events.size(), total);
        break;
      case Left::kAllButOne:
        EXPECT_EQ(r.events.size(), total - 1);
        break;
      case Left::kAllButFirstChunk:
        EXPECT_EQ(r.events.size(), total - firstChunk);
        break;
      case Left::kSome:
        EXPECT_GT(r.events.size(), 0u);
        EXPECT_LT(r.events.size(), total);
        break;
    }
  }
}

// A preallocated log: the slots past the chunks its file header counts are
// room not used yet, whatever they hold, unless a chunk was written there
// (a log whose header was not brought up to date).
TEST(EvtxReader, PassesOverTheUnusedRoomOfAPreallocatedLog) {
  const auto records = AgentRecords(1500);
  writer::Options options;
  options.unusedSlots = 4;
  const Bytes log = writer::WriteLog(records, options);
  const std::size_t chunks = Le16(log.data() + kFileChunkCount);
  ASSERT_EQ(log.size(), kFileHeaderSize + (chunks + 4) * kChunkSize);
  auto slot = [&](Bytes& b, std::size_t k) { return b.data() + kFileHeaderSize + k * kChunkSize; };
  // What the platform may leave in unused slots: zeros with bytes an
  // earlier file left on the disk (here a run of the first chunk's
  // records), or a chunk signature and nothing more.
  auto partlyZero = [&] {
    Bytes b = log;
    std::memcpy(slot(b, chunks) + 0x2000, slot(b, 0) + 0x2000, 0x8000);
    std::memcpy(slot(b, chunks + 1) + 0xE000, slot(b, 0) + 0x1000, 0x2000);
    std::memcpy(slot(b, chunks + 2), kChunkSignature, sizeof kChunkSignature);
    return b;
  };
  // The header's count set to `count`, its checksum over it.
  auto counting = [](Bytes b, std::size_t count) {
    b[kFileChunkCount] = static_cast<std::uint8_t>(count);
    b[kFileChunkCount + 1] = static_cast<std::uint8_t>(count >> 8);
    Set32(b.data() + kFileChecksum, Crc32(b.data(), kFileChecksummed));
    return b;
  };
  const struct {
    const char* name;
    std::function<Bytes()> log;
    std::size_t warnings;
  } kCases[] = {
      {"slots of zeros", [&] { return log; }, 0},
      {"slots partly zero", partlyZero, 0},
      {"slots partly zero, a file whose every slot the header counts",
       [&] { return counting(partlyZero(), chunks + 4); }, 3},
      {"slots partly zero, a file header that cannot be trusted",
       [&] {
         Bytes b = partlyZero();
         b[kFileNextRecord] ^= 1;
         return b;
       },
       1 + 3},
      {"the header counting one chunk of several", [&] { return counting(log, 1); }, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = ReadBytes(c.log());
    EXPECT_EQ(r.warnings.size(), c.warnings);
    EXPECT_EQ(r.events.size(), records.size());
  }
}

// The chunks of a log read apart, in any order, each by a reader of its
// own, and put together in the feed's order: what one reading gives.
TEST(EvtxReader, ReadsChunksApartAsOneReadingDoes) {
  writer::Options options;
  options.damagedChunk = 1;
  options.staleHeaderChunk = 2;
  Bytes log = writer::WriteLog(AgentRecords(3000), options);
  log[kFileNextRecord] ^= 1;                             // a file header warning
  log[kFileHeaderSize + 3 * kChunkSize + 9000] ^= 0x55;  // damage inside chunk 3
  // Read through a function that fails in the middle of the last chunk.
  const std::size_t failAt = log.size() - kChunkSize / 2;
  auto reading = [&log, failAt] {
    return [&log, failAt, at = std::size_t{0}](
               std::uint8_t* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
      if (at == failAt) return std::nullopt;
      const std::size_t n = std::min({size, failAt - at, std::size_t{5000}});
      std::memcpy(buffer, log.data() + at, n);
      at += n;
      return n;
    };
  };
  // Warnings and events as text, in the order they come.
  auto eventLine = [](const Record& e) {
    std::string xml;
    e.AppendXml(xml);
    return "event " + std::to_string(e.record) + " " + xml;
  };
  auto warningLine = [](const Warning& w) {
    return "warning " + std::to_string(w.offset) + " " + w.what;
  };
  std::vector<std::string> whole;
  const Totals wholeTotals = Read(
      reading(), [&](const Record& e) { whole.push_back(eventLine(e)); },
      [&](const Warning& w) { whole.push_back(warningLine(w)); });

  std::vector<std::vector<std::string>> parts(1);  // what came before each chunk, and each
  ChunkFeed feed(reading(), [&](const Warning& w) { parts.back().push_back(warningLine(w)); });
  std::vector<LogChunk> chunks;
  for (LogChunk chunk; feed.Next(chunk);) {
    chunks.push_back(chunk);
    parts.emplace_back();
  }
  std::vector<std::vector<std::string>> read(chunks.size());
  Totals totals;
  for (std::size_t k = chunks.size(); k-- > 0;) {
    ChunkReader reader;
    totals += reader.Read(
        chunks[k], [&](const Record& e) { read[k].push_back(eventLine(e)); },
        [&](const Warning& w) { read[k].push_back(warningLine(w)); });
  }
  std::vector<std::string> together = parts[0];
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    together.insert(together.end(), read[k].begin(), read[k].end());
    together.insert(together.end(), parts[k + 1].begin(), parts[k + 1].end());
  }
  EXPECT_EQ(together, whole);
  EXPECT_EQ(totals.records, wholeTotals.records);
  EXPECT_EQ(totals.damagedRecords, wholeTotals.damagedRecords);
  EXPECT_EQ(totals.damagedChunks, wholeTotals.damagedChunks);
  // What the case is made of: every kind of warning, and records.
  const std::string all = [&] {
    std::string text;
    for (const std::string& line : whole) text += line + "\n";
    return text;
  }();
  for (const char* part : {"file header checksum", "no chunk signature", "header checksum does not",
                           "cannot be read beyond", "the file ends inside it"})
    EXPECT_NE(all.find(part), std::string::npos) << part;
  EXPECT_GT(wholeTotals.records, 1000u);
}

// Work and output are bounded for any input: chunks of records that each
// expand within a record's limit, but to hundreds of megabytes together
// (templates nested in each other's values; long names, used in turn from
// offsets a small cache by slot would confuse), give what 32 MiB a chunk
// allows (evtx.h), the rest skipped and cut with one warning for the chunk.
// The cut XML is well-formed: the elements it opened closed, the last
// children added to its root as ever.
TEST(EvtxReader, BoundsWhatAChunkOfCostlyRecordsGives) {
  constexpr std::size_t kChunkLimit = std::size_t{32} << 20;  // evtx.h's
  const struct {
    const char* name;
    writer::Expansion kind;
    const char* root;  // the start of each costly record's XML
  } kCases[] = {
      {"templates nested in values", writer::Expansion::kNestedTemplates, "<E><F>"},
      {"long names in turn", writer::Expansion::kLongNames, "<AAAAAAAA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes log = writer::ExpansionLog(c.kind);
    ASSERT_EQ(log.size(), kFileHeaderSize + kChunkSize);
    const std::uint64_t written = Le64(log.data() + kFileHeaderSize + kChunkLastNumber);
    ASSERT_GT(written, 20u);
    const Result r = ReadBytes(log);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].offset, kFileHeaderSize);
    EXPECT_NE(r.warnings[0].what.find("beyond the limits"), std::string::npos)
        << r.warnings[0].what;
    EXPECT_NE(r.warnings[0].what.find("skipped"), std::string::npos) << r.warnings[0].what;
    // The first record (what the others share) and a few costly ones.
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_LT(r.events.size(), written / 2);
    EXPECT_EQ(r.totals.records + r.totals.damagedRecords, written);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < r.events.size(); ++i) {
      bytes += r.xml[i].size() + r.xmlWithChild[i].size();
      for (const std::u16string& s : r.events[i].strings) bytes += 2 * s.size();
      const std::string& xml = r.xmlWithChild[i];
      if (i == 0) continue;
      EXPECT_EQ(xml.rfind(c.root, 0), 0u) << xml.substr(0, 40);
      const std::string end =
          "<Added/>" + xml.substr(0, xml.find_first_of(">/", 1)).replace(0, 1, "</") + ">";
      EXPECT_TRUE(xml.size() > end.size() &&
                  xml.compare(xml.size() - end.size(), end.size(), end) == 0)
          << xml.substr(xml.size() - 40);
    }
    EXPECT_LT(bytes, kChunkLimit);
    // The names, taken in turn from colliding offsets, stay each its own.
    if (c.kind == writer::Expansion::kLongNames) {
      const std::string a(6000, 'A'), b(6000, 'B');
      const std::string start = "<" + a + "><" + b + "/><" + a + "/><" + b + "/>";
      EXPECT_EQ(r.xml[1].compare(0, start.size(), start), 0);
    }
  }
}

// The public sample logs, against the figures of their README: records read
// and damaged records reported by the fastest public reader.
TEST(EvtxReader, ReadsTheSampleLogsAtLeastAsCompletelyAsTheFastestPublicReader) {
  const struct {
    const char* file;
    std::uint64_t records, damaged;
  } kSamples[] = {
      {"system.evtx", 1881, 0},
      {"security.evtx", 2261, 0},
      {"Application_no_crc32.evtx", 17, 0},
      {"sample_with_a_bad_chunk_magic.evtx", 270, 2},
      {"exchange_no_dependency_id.evtx", 1, 0},
      {"new-user-security.evtx", 4, 0},
      {"sample-with-zero-data-size-event.evtx", 336, 0},
  };
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    std::FILE* file = std::fopen((std::string(SAMPLES_DIR) + "/" + sample.file).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::uint64_t withProvider = 0;
    const Totals totals = Read(
        StdioBytes(file), [&](const Event& e) { withProvider += e.provider.empty() ? 0 : 1; },
        [](const Warning&) {});
    std::fclose(file);
    EXPECT_GE(totals.records, sample.records);
    EXPECT_GE(totals.damagedRecords, sample.damaged);
    EXPECT_EQ(withProvider, totals.records);
  }
}

}  // namespace
}  // namespace msgtool::evtx
