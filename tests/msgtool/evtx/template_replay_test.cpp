// The walker's compiled templates against its walk of their tokens
// (testlog/walk_comparison.h): the same visitor calls, end and damage for
// every record of the sample logs, of logs of named, optional, array and
// markup values, and of logs that reach the depth and the budgets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/testlog/evtx_writer.h"
#include "tools/msgtool/evtx/testlog/walk_comparison.h"

namespace msgtool::evtx {
namespace {

using namespace layout;
using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);
  return bytes;
}

testlog::WalkComparison Compare(const Bytes& log) {
  return testlog::CompareWalks(log.data(), log.size());
}

TEST(TemplateReplay, WalksTheSampleLogsAsTheTokenWalkDoes) {
  for (const char* sample : {"system.evtx", "security.evtx", "Application_no_crc32.evtx",
                             "sample_with_a_bad_chunk_magic.evtx", "exchange_no_dependency_id.evtx",
                             "new-user-security.evtx", "sample-with-zero-data-size-event.evtx"}) {
    SCOPED_TRACE(sample);
    const Bytes log = FileBytes(std::string(SAMPLES_DIR) + "/" + sample);
    ASSERT_FALSE(log.empty());
    const testlog::WalkComparison c = Compare(log);
    EXPECT_GT(c.records, 0u);
    EXPECT_EQ(c.differs, 0u);
  }
}

// Values that change what the replay gives: named and optional values, NULL
// and empty ones, arrays of items and of none, and markup (references,
// CDATA, processing instructions, attributes) around them, several records
// sharing each template.
TEST(TemplateReplay, GivesEachRecordsValuesTheWalksShape) {
  using writer::Markup;
  const Bytes strings = {'a', 0, 0, 0, 'b', 0, 0, 0};
  const Bytes numbers = {1, 0, 0, 0, 2, 0, 0, 0};
  std::vector<writer::Record> records;
  for (int i = 0; i < 12; ++i) {
    writer::Record r;
    r.provider = u"Provider";
    r.id = static_cast<std::uint16_t>(i % 3);
    r.time = 133000000000000000u + static_cast<unsigned>(i);
    r.strings = {u"plain"};
    r.values = {{static_cast<std::uint8_t>(kString | kArray), i % 2 ? strings : Bytes{}},
                {static_cast<std::uint8_t>(kUInt32 | kArray), numbers},
                i % 3 ? writer::StringValue(u"x") : writer::TypedValue{kNull, {}},
                {kString, {}}};
    r.forms = {{u"List", i % 2 == 0}, {u"Numbers", true}, {u"Maybe", true}, {u"", true}};
    if (i % 4 == 0) {
      r.markup = {Markup{Markup::Form::kElement, u"Extra", u"t", {{u"a", u"1"}}, false},
                  Markup{Markup::Form::kCData, u"", u"x<y", {}, false},
                  Markup{Markup::Form::kEntityRef, u"lt", u"", {}, true},
                  Markup{Markup::Form::kPi, u"pi", u"data", {}, false}};
    }
    records.push_back(r);
  }
  const testlog::WalkComparison c = Compare(writer::WriteLog(records));
  EXPECT_EQ(c.records, records.size());
  EXPECT_EQ(c.differs, 0u);
}

// Walks that end at a bound: the replay stops where the walk stops, with the
// same reason and offset, and the chunk's budget is spent alike.
TEST(TemplateReplay, StopsAtTheBoundsWhereTheWalkStops) {
  using writer::Expansion;
  for (const Expansion kind : {Expansion::kNestedTemplates, Expansion::kLongNames,
                               Expansion::kRepeatedValue, Expansion::kDeepElements}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const testlog::WalkComparison c = Compare(writer::ExpansionLog(kind));
    EXPECT_GT(c.failed, 0u);
    EXPECT_EQ(c.differs, 0u);
  }
}

}  // namespace
}  // namespace msgtool::evtx
