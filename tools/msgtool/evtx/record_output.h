// What msgtool does with the records of a log it selects (record_filter.h):
// writes each with its message text (EventTexts, core/event_text.h) in one
// of three forms (RecordWriter), its times in the zone shown (file_time.h):
//   text   as an event viewer shows a record: labelled fields (those the
//          record carries), the event data an item a line (Name: value,
//          further lines indented), then the description (UTF-8, LF line
//          breaks), a blank line after each; what the log brings is shown
//          by common/terminal_text.h's rule, no control character as it
//          stands;
//   json   one JSON object per line: the record's fields (those it
//          carries), its strings and its named data, with "text" or
//          "error" as `render` writes them;
//   xml    the record's own XML with a RenderingInfo element as its last
//          child, as Windows saves events with their display information;
//          the records of a run inside one Events element (Prologue and
//          Epilogue).
// Levels, and the standard keywords, are named once here, for the filter
// and the writers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/core/text_encoding.h"
#include "tools/msgtool/evtx/evtx.h"

namespace msgtool::evtx {

// System/Level as an event viewer shows it ("Level N" for one it does not
// name); level 0 (LogAlways, the level of classic audit events) shows as
// Information.
std::string LevelShown(std::optional<std::uint8_t> level);
// The levels a name stands for, ignoring case (information: 0 and 4);
// none for a name that is no level's.
std::vector<std::uint8_t> LevelsNamed(std::string_view name);

// The message identifier of a record: (qualifiers << 16) | id for a classic
// event, else the id alone.
inline std::uint32_t MessageIdOf(const Event& event) {
  return EventTexts::MessageId(event.id, event.qualifiers);
}

enum class RecordFormat { kText, kJson, kXml };

class RecordWriter {
 public:
  // A writer of the records of the log named `log`, their texts from
  // `texts` (made with EncodingOf(format)).
  static std::unique_ptr<RecordWriter> For(RecordFormat format, std::string_view log,
                                           EventTexts& texts);
  virtual ~RecordWriter() = default;

  // The encoding the form writes a message's text in.
  static TextEncoding EncodingOf(RecordFormat format);
  // What comes before the first record of a run and after the last.
  static std::string_view Prologue(RecordFormat format);
  static std::string_view Epilogue(RecordFormat format);

  // Appends the record, with its message text, to `out`.
  virtual void Append(const Record& record, std::string& out) = 0;
};

}  // namespace msgtool::evtx
