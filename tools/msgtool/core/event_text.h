// The text of a logged event, as an event viewer gives it: the event's
// source names its message files, the message with the event's identifier
// is taken from the first of them that has it, and the event's insertion
// strings are put into it by msgtool's formatter (format.h), as
// FormatMessageW puts an argument array of strings.
//
// - The message identifier of an event with qualifiers (a classic event) is
//   (qualifiers << 16) | id, else the id alone.
// - An insertion string's %%N is replaced by message N of the source's
//   parameter message files (their text with inserts left as written, as
//   FormatMessageW gives it with FORMAT_MESSAGE_IGNORE_INSERTS); without
//   such a message it stays as written.
// - A message that uses more inserts than the event has strings gets "%N"
//   for each missing string N, so that the insert shows as written, as
//   event viewers show it (FormatMessageW itself would read past the array).
// - The text is written in one of the output encodings (text_encoding.h),
//   each message prepared once for it (prepared_message.h).
// - Where there is no text, the reason: the source has no message file, a
//   file is not found or is no message file, no file has the identifier,
//   the formatter fails (a typed insert whose string is not a number).
//
// Sources come from three places, in this order of precedence: a mapping of
// the command line (any log), a module's own registration, a registry
// export. Names compare ignoring case; among one place's sources of the same
// name, the one of the event's log (channel) is taken first.
//
// Files are read once, when an event first needs them. Not thread-safe: one
// EventTexts per thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/prepared_message.h"
#include "tools/msgtool/core/reg_export.h"
#include "tools/msgtool/core/windows_paths.h"

namespace msgtool {

// A message file as a source names it.
struct MessageFileName {
  enum class PathForm {
    kHost,     // a path of this system (the command line's)
    kWindows,  // a Windows path (a registry's), found on the volume
  } form = PathForm::kHost;
  std::string hostPath;
  std::u16string windowsPath;  // environment variables expanded
};

// Where a source's definition comes from, in rising precedence.
enum class SourceOrigin { kRegistry, kModule, kCommandLine };

struct EventSource {
  SourceOrigin origin = SourceOrigin::kCommandLine;
  std::u16string log;  // the log (channel) it belongs to; empty: any
  std::u16string name;
  std::vector<MessageFileName> messageFiles;    // tried in order
  std::vector<MessageFileName> parameterFiles;  // tried in order
};

// Splits a registry value of file names (separated by ';', blanks around
// them ignored) into Windows file names, environment variables expanded.
std::vector<MessageFileName> WindowsFileNames(std::u16string_view value);

// The event sources that registry keys declare: each key whose path ends in
// Services\EventLog\LOG\SOURCE (names ignoring case, whatever comes before:
// CurrentControlSet in a live export, ControlSet001 in an offline hive's),
// with its EventMessageFile and ParameterMessageFile values (REG_SZ or
// REG_EXPAND_SZ).
std::vector<EventSource> EventSourcesOf(const std::vector<platform::RegistryKey>& keys,
                                        SourceOrigin origin);

struct EventTextOptions {
  LanguageChoice language;
  int givenLanguage = -1;  // --lang, for the reason "no message ... in language N"
  unsigned maxWidth = 0;
  InsertMode inserts = InsertMode::kReplace;
  unsigned pointerBits = 0;                       // 0: each module's own
  TextEncoding encoding = TextEncoding::kUtf8Lf;  // of the texts Render appends
  // Parameter message files for the sources that name none.
  std::vector<MessageFileName> defaultParameterFiles;
};

class EventTexts {
 public:
  // `volume` finds the Windows paths (none: they are never found).
  EventTexts(EventTextOptions options, std::optional<WindowsVolume> volume);
  ~EventTexts();
  EventTexts(const EventTexts&) = delete;
  EventTexts& operator=(const EventTexts&) = delete;

  void AddSource(EventSource source);

  // What Render says of an event's text.
  struct Text {
    bool ok = false;
    std::uint16_t language = 0;  // ok: the language of the message taken
    std::string why;             // not ok: why there is none
  };
  // Appends the text of an event with the message identifier `id`, in the
  // options' encoding, to `out` (text.ok); or says why there is none, `out`
  // as it was. `text` is reused from one call to the next.
  void Render(std::u16string_view log, std::u16string_view source, std::uint32_t id,
              const std::vector<std::u16string>& strings, std::string& out, Text& text);

  // The message identifier of an event.
  static std::uint32_t MessageId(std::uint16_t id, std::optional<std::uint16_t> qualifiers) {
    return qualifiers ? (std::uint32_t{*qualifiers} << 16 | id) : id;
  }

 private:
  struct File;
  struct Resolved;
  struct SourceState;
  File& FileOf(const MessageFileName& name);
  SourceState* FindSource(std::u16string_view log, std::u16string_view source);
  const Resolved& Resolve(SourceState& source, std::uint32_t id);
  const std::vector<MessageFileName>& ParameterFilesOf(const SourceState& source) const;
  // Replaces each %%N of `text` from the parameter files; false when none.
  bool ExpandParameters(SourceState& source, std::u16string& text);

  EventTextOptions m_options;
  std::optional<WindowsVolume> m_volume;
  std::vector<std::unique_ptr<SourceState>> m_sources;
  std::unordered_map<std::u16string, std::vector<SourceState*>> m_byName;  // folded name
  std::map<std::string, std::unique_ptr<File>> m_files;                    // by file's key
  // The sources asked for so far, by log, NUL and name as the event writes
  // them (null: none).
  std::unordered_map<std::u16string, SourceState*> m_seen;
  struct Recent {
    std::u16string key;
    SourceState* state;
  };
  std::vector<Recent> m_recent;
  std::u16string m_key;
  std::vector<std::u16string> m_args;
  PreparedMessages m_prepared;
  std::string m_error;
};

}  // namespace msgtool
