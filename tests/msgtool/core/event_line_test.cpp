// render's answers to event lines (EventRenderer), read the way render reads
// them (the quick reader first) and by simdjson alone: both give the
// expected line. The cases include the lines the fuzz target
// event_line_fuzzer found read differently by the two.
#include <gtest/gtest.h>

#include <string>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/event_line.h"

namespace msgtool {
namespace {

Catalog SmallCatalog() {
  Catalog catalog;
  catalog.messages = {{2, kEnglishUs, u"%1 and %2%n"}, {1001, kEnglishUs, u"%1%n"}};
  catalog.SortMessages();
  return catalog;
}

// Lines and their answers as input line 5.
struct LineAnswer {
  const char* line;
  const char* answer;
};
const LineAnswer kAnswers[] = {
    {R"({"id": 1001, "strings": ["a"]})", R"({"id":"0x000003E9","text":"a\r\n"})"},
    {R"({"strings": ["x", -7], "id": "0x2"})", R"({"id":"0x00000002","text":"x and -7\r\n"})"},
    {R"({"id": 1001, "strings": ["\u0041\/"]})", R"({"id":"0x000003E9","text":"A/\r\n"})"},
    {R"({"id": 3})", R"({"line":5,"id":"0x00000003","error":"no message 0x00000003"})"},
    {R"({"event_id": 1001, "qualifiers": 0, "strings": ["a"]})",
     R"({"id":"0x000003E9","text":"a\r\n"})"},
    {R"({"event_id": 65536, "qualifiers": 0})",
     R"({"line":5,"error":"\"event_id\" and \"qualifiers\" must each fit in 16 bits"})"},
    {R"({"event_id": 4294967296})",
     R"({"line":5,"error":"\"event_id\" is not a message identifier"})"},
    // A member name that cannot stand where it is must not let the next
    // name be read from behind it.
    {R"({"id": 1001, "id""strings": ["a"]})", R"({"line":5,"error":"not JSON"})"},
    {R"({"id""strings": ["a"], "id": 1001})", R"({"line":5,"error":"not JSON"})"},
    {R"({"strings": ["a"], "strings""id": 1001})", R"({"line":5,"error":"not JSON"})"},
    {R"({"strings""id": 1001})", R"({"line":5,"error":"not JSON"})"},
};

TEST(EventLineTest, EitherReaderGivesTheAnswerTheLineMeans) {
  const Catalog catalog = SmallCatalog();
  const LanguageChoice choice{kEnglishUs, std::nullopt};
  for (LineReading reading : {LineReading::kQuickFirst, LineReading::kJsonOnly}) {
    EventRenderer renderer(catalog, choice, -1, FormatOptions{}, reading);
    for (const LineAnswer& c : kAnswers) {
      std::string out;
      renderer.Line(c.line, 5, out);
      EXPECT_EQ(out, std::string(c.answer) + "\n")
          << c.line << (reading == LineReading::kQuickFirst ? " (quick first)" : " (simdjson)");
    }
  }
}

}  // namespace
}  // namespace msgtool
