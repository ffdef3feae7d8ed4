// `msgtool render`'s work on one input line: reading an event from it and
// writing the output line that answers it. An event line is a JSON object
//   {"id": 3221229472 | "0xC0000FA0", "strings": ["...", 42, ...]}
//   {"event_id": 4000, "qualifiers": 49152, "strings": [...]}
// and its answer {"id":"0xC0000FA0","text":"..."}, or for a line that cannot
// be rendered {"line":N,"id":"0x...","error":"..."} ("id" when known).
//
// Two readers: QuickEvent takes the common shape without the general JSON
// reader, copying its strings as they stand, and leaves every other line to
// JsonEvent (simdjson), which reads them all. Whichever reads a line, its
// answer is the same: the fuzz target event_line_fuzzer checks that.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/prepared_message.h"

namespace msgtool {

// The common shape of an event line, read without the general JSON reader:
//   {"id": "0x..." or a number, "strings": [...]}
// the two members in either order, once each ("strings" may be absent),
// whose strings are ASCII as the output writes them (ReadStringAsWritten)
// and whose numbers are integers as the output writes them (no sign but a
// minus, no leading zero, not -0, at most 18 digits, so that they fit in 64
// bits). Any other line, valid or not, is left to JsonEvent, which decides
// for all of them: this reader only takes the lines whose meaning is beyond
// doubt.
class QuickEvent {
 public:
  // Whether `line` has that shape; Id() and Arguments() then say what it
  // holds (the arguments are views into `line`).
  bool Read(std::string_view line);

  std::uint32_t Id() const { return m_id; }
  const std::vector<PreparedMessage::EscapedArgument>& Arguments() const { return m_args; }

 private:
  void SkipSpace();
  bool Take(std::string_view text);
  bool Expect(char c);
  std::string_view Digits(std::size_t max);
  bool ReadId();
  bool ReadStrings();

  std::string_view m_line;
  std::size_t m_at = 0;
  std::uint32_t m_id = 0;
  std::vector<PreparedMessage::EscapedArgument> m_args;
};

// Any event line, read by simdjson: "id", or "event_id" with "qualifiers",
// and "strings" (strings, and integers turned into their decimal text);
// other members are ignored.
class JsonEvent {
 public:
  // Whether `line` is an event; otherwise Error() says why, and Id() holds
  // the identifier when it was read before the fault was found.
  bool Read(std::string_view line);

  std::optional<std::uint32_t> Id() const { return m_id; }
  const std::vector<std::u16string>& Arguments() const { return m_args; }
  const std::string& Error() const { return m_error; }

 private:
  bool Fail(const char* what);
  bool Parse(std::size_t length);

  simdjson::dom::parser m_parser;
  std::string m_padded;  // the line and simdjson's padding after it
  std::optional<std::uint32_t> m_id;
  std::vector<std::u16string> m_args;  // kept between lines, for their buffers
  std::size_t m_argCount = 0;
  std::string m_error, m_number;
};

// Which readers an EventRenderer uses.
enum class LineReading {
  kQuickFirst,  // QuickEvent, and JsonEvent for the lines it leaves (render)
  kJsonOnly,    // JsonEvent for every line (the fuzz target's reference)
};

// The answers to event lines from one catalog in one language.
class EventRenderer {
 public:
  // `language` is --lang's number (-1 when not given), for error lines;
  // `choice` the language it stands for.
  EventRenderer(const Catalog& catalog, const LanguageChoice& choice, int language,
                const FormatOptions& options, LineReading reading = LineReading::kQuickFirst);
  ~EventRenderer();
  EventRenderer(const EventRenderer&) = delete;
  EventRenderer& operator=(const EventRenderer&) = delete;

  // Appends the answer to input line `number` (from 1) to `out`.
  void Line(std::string_view line, std::size_t number, std::string& out);

 private:
  struct Entry;
  class EntryIndex;

  bool AppendQuick(std::string& out);
  void Error(std::size_t number, std::optional<std::uint32_t> id, std::string_view what,
             std::string& out);

  FormatOptions m_options;
  PreparedMessages m_prepared;  // the messages' texts as JSON strings
  int m_language;
  LineReading m_reading;
  std::unique_ptr<EntryIndex> m_index;
  QuickEvent m_quick;
  JsonEvent m_json;
  std::u16string m_text;  // the formatter's output
  std::string m_error;
};

}  // namespace msgtool
