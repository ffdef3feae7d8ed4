// libFuzzer target over `msgtool render`'s reading of an event line
// (tools/msgtool/core/event_line.h). The input is one line. The general
// reader (JsonEvent, simdjson) is the reference for the quick one
// (QuickEvent):
//   - a line QuickEvent takes, JsonEvent takes too, with the same
//     identifier and the same strings: each of QuickEvent's arguments, as it
//     stands in the line, is exactly the output's form of JsonEvent's
//     (AppendJsonStringContent), with the same length in UTF-16 units;
//   - render's answer to the line is byte for byte the same whether the
//     quick reader is tried first (as render does) or not at all.
// The answers come from a small fixed catalog: texts with plain inserts
// (which render answers from a prepared template), typed inserts and a
// surrogate next to an insert (which need the formatter), %0, escapes.
// Any difference aborts, after printing both sides.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/event_line.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/json_writer.h"

namespace {

using namespace msgtool;

Catalog MakeCatalog() {
  Catalog catalog;
  const struct {
    std::uint32_t id;
    const char16_t* text;
  } kMessages[] = {
      {1, u"%1"},
      {2, u"%1 and %2%n"},
      {3, u"no inserts here%0"},
      {4, u"%2 then %1 then %3: \"quoted\" \\ tab\t%r%n"},
      {5, u"typed %1!d! and %2!s!%n"},
      {6, u"\xD83D%1 beside a surrogate%n"},
      {7, u"100%% %1%.%n"},
      {1001, u"%1%n"},
      {0xC0000FA0, u"Error %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11%n"},
  };
  for (const auto& m : kMessages) catalog.messages.push_back({m.id, kEnglishUs, m.text});
  catalog.SortMessages();
  return catalog;
}

const Catalog& TheCatalog() {
  static const Catalog kCatalog = MakeCatalog();
  return kCatalog;
}

[[noreturn]] void Differ(std::string_view line, const char* what, const std::string& quick,
                         const std::string& json) {
  std::fprintf(stderr, "%s\n  line:  %.*s\n  quick: %s\n  json:  %s\n", what,
               static_cast<int>(line.size()), line.data(), quick.c_str(), json.c_str());
  std::abort();
}

// A line QuickEvent takes must read the same with JsonEvent.
void SameEvent(std::string_view line) {
  static QuickEvent quick;
  static JsonEvent json;
  if (!quick.Read(line)) return;
  if (!json.Read(line)) Differ(line, "QuickEvent takes a line JsonEvent refuses", "", json.Error());
  if (*json.Id() != quick.Id())
    Differ(line, "the identifiers differ", HexId(quick.Id()), HexId(*json.Id()));
  const auto& quickArgs = quick.Arguments();
  const auto& jsonArgs = json.Arguments();
  if (quickArgs.size() != jsonArgs.size())
    Differ(line, "the numbers of strings differ", std::to_string(quickArgs.size()),
           std::to_string(jsonArgs.size()));
  for (std::size_t i = 0; i < quickArgs.size(); ++i) {
    std::string written;
    AppendJsonStringContent(written, jsonArgs[i]);
    if (quickArgs[i].json != written)
      Differ(line, "a string differs", std::string(quickArgs[i].json), written);
    if (quickArgs[i].units != jsonArgs[i].size())
      Differ(line, "a string's length differs", std::to_string(quickArgs[i].units),
             std::to_string(jsonArgs[i].size()));
  }
}

// render's answer by either way of reading.
void SameAnswer(std::string_view line) {
  const LanguageChoice choice{kEnglishUs, std::nullopt};
  const FormatOptions options{0, InsertMode::kReplace, 64};
  static EventRenderer quick(TheCatalog(), choice, -1, options, LineReading::kQuickFirst);
  static EventRenderer json(TheCatalog(), choice, -1, options, LineReading::kJsonOnly);
  std::string quickOut, jsonOut;
  quick.Line(line, 7, quickOut);
  json.Line(line, 7, jsonOut);
  if (quickOut != jsonOut) Differ(line, "the answers differ", quickOut, jsonOut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  SameEvent(line);
  SameAnswer(line);
  return 0;
}
