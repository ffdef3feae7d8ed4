// The three record writers of record_output.h: the
// text form with its padded labels, JSON lines with render's "text" and
// "error", and the event XML with its RenderingInfo; the encoded forms of
// the fields records repeat (computer, log, source) are kept per writer.
#include "tools/msgtool/evtx/record_output.h"

#include <algorithm>
#include <cstring>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/core/language.h"
#include "tools/msgtool/evtx/file_time.h"
#include "tools/msgtool/evtx/values.h"

namespace msgtool::evtx {

namespace {

struct LevelName {
  const char* name;  // lower case, as LevelsNamed takes it
  const char* shown;
  std::uint8_t level;
};
constexpr LevelName kLevels[] = {
    {"critical", "Critical", 1},       {"error", "Error", 2},
    {"warning", "Warning", 3},         {"information", "Information", 4},
    {"information", "Information", 0}, {"verbose", "Verbose", 5},
};

// The encoded forms of the values of a field that records repeat (their
// computer, log, provider, source: a log has few of each), each encoded
// once; past kKept values, the oldest is encoded again when it comes back.
class EncodedValueCache {
 public:
  explicit EncodedValueCache(TextEncoding encoding) : m_encoding(encoding) {}

  const std::string& Of(std::u16string_view value) {
    // Records in a row mostly repeat the value the last one had.
    if (m_last < m_kept.size() && Same(m_kept[m_last].value, value)) return m_kept[m_last].encoded;
    for (std::size_t i = 0; i < m_kept.size(); ++i) {
      if (Same(m_kept[i].value, value)) {
        m_last = i;
        return m_kept[i].encoded;
      }
    }
    if (m_kept.size() < kKept) m_kept.emplace_back();
    m_last = m_next;
    Kept& kept = m_kept[m_next];
    m_next = (m_next + 1) % kKept;
    kept.value.assign(value);
    kept.encoded.clear();
    AppendEncoded(kept.encoded, value, m_encoding);
    return kept.encoded;
  }

 private:
  static constexpr std::size_t kKept = 32;
  struct Kept {
    std::u16string value;
    std::string encoded;
  };
  static bool Same(const std::u16string& kept, std::u16string_view value) {
    return kept.size() == value.size() &&
           std::memcmp(kept.data(), value.data(), value.size() * sizeof(char16_t)) == 0;
  }

  TextEncoding m_encoding;
  std::vector<Kept> m_kept;
  std::size_t m_next = 0;
  std::size_t m_last = 0;  // the entry found last
};

// What every form shares: the record's message text from EventTexts.
class RecordWriterBase : public RecordWriter {
 protected:
  explicit RecordWriterBase(EventTexts& texts) : m_texts(texts) {}

  // Appends the record's message text in the writer's encoding; false, with
  // m_text.why saying why there is none.
  bool AppendText(const Record& record, std::string& out) {
    m_texts.Render(record.channel, record.source, MessageIdOf(record), record.strings, out, m_text);
    return m_text.ok;
  }

  // The insertion strings as JSON strings, separated by `separator`.
  static void AppendStrings(std::string& out, const std::vector<std::u16string>& strings,
                            std::string_view separator) {
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) out += separator;
      AppendJsonString(out, std::u16string_view(strings[i]));
    }
  }

  EventTexts& m_texts;
  EventTexts::Text m_text;
};

class TextRecordWriter final : public RecordWriterBase {
 public:
  explicit TextRecordWriter(EventTexts& texts) : RecordWriterBase(texts) {}

  void Append(const Record& record, std::string& out) override {
    Label(out, "Record:");
    detail::AppendNumber(record.record, out);
    out += '\n';
    Label(out, "Written:");
    AppendShownTime(out, record.written);
    out += '\n';
    Line(out, "Log Name:", m_channels.Of(record.channel));
    Line(out, "Source:", m_sources.Of(record.source));
    if (record.provider != record.source) Line(out, "Provider:", m_sources.Of(record.provider));
    Label(out, "Event ID:");
    detail::AppendNumber(record.id, out);
    if (record.qualifiers) {
      out += " (qualifiers ";
      detail::AppendNumber(*record.qualifiers, out);
      out += ", message ";
      out += HexId(MessageIdOf(record));
      out += ')';
    }
    out += '\n';
    Label(out, "Level:");
    out += LevelShown(record.level);
    out += '\n';
    Line(out, "Computer:", m_computers.Of(record.computer));
    if (record.strings.empty()) {
      out += "Strings:";
    } else {
      Label(out, "Strings:");
    }
    AppendStrings(out, record.strings, ", ");
    out += '\n';
    const std::size_t start = out.size();
    out += "Description:\n";
    const std::size_t body = out.size();
    if (AppendText(record, out)) {
      if (out.size() == body || out.back() != '\n') out += '\n';
      out += '\n';
      return;
    }
    out.resize(start);
    Label(out, "Description:");
    out += "none: ";
    out += m_text.why;
    out += "\n\n";
  }

 private:
  static constexpr std::size_t kLabelWidth = 13;

  // A field's label, padded to the width of the longest.
  template <std::size_t N>
  static void Label(std::string& out, const char (&label)[N]) {
    static_assert(N - 1 < kLabelWidth);
    char padded[kLabelWidth];
    std::memcpy(padded, label, N - 1);
    std::memset(padded + N - 1, ' ', kLabelWidth - (N - 1));
    out.append(padded, kLabelWidth);
  }

  template <std::size_t N>
  static void Line(std::string& out, const char (&label)[N], const std::string& value) {
    Label(out, label);
    out += value;
    out += '\n';
  }

  EncodedValueCache m_computers{TextEncoding::kUtf8}, m_channels{TextEncoding::kUtf8},
      m_sources{TextEncoding::kUtf8};  // providers too
};

class JsonRecordWriter final : public RecordWriterBase {
 public:
  JsonRecordWriter(std::string_view log, EventTexts& texts) : RecordWriterBase(texts) {
    AppendJsonString(m_logJson, log);
  }

  void Append(const Record& record, std::string& out) override {
    out += "{\"file\":";
    out += m_logJson;
    Field(out, "record");
    detail::AppendNumber(record.record, out);
    Field(out, "written");
    out += '"';
    AppendShownTime(out, record.written);
    out += '"';
    if (record.created) {
      Field(out, "created");
      out += '"';
      AppendShownTime(out, *record.created);
      out += '"';
    }
    if (record.level) {
      Field(out, "level");
      detail::AppendNumber(*record.level, out);
    }
    Field(out, "level_name");
    out += '"';
    out += LevelShown(record.level);
    out += '"';
    Field(out, "computer");
    out += m_computers.Of(record.computer);
    Field(out, "channel");
    out += m_channels.Of(record.channel);
    Field(out, "provider");
    out += m_sources.Of(record.provider);
    Field(out, "source");
    out += m_sources.Of(record.source);
    Field(out, "event_id");
    detail::AppendNumber(record.id, out);
    if (record.qualifiers) {
      Field(out, "qualifiers");
      detail::AppendNumber(*record.qualifiers, out);
    }
    Field(out, "id");
    out += '"';
    out += HexId(MessageIdOf(record));
    out += '"';
    Field(out, "strings");
    out += '[';
    AppendStrings(out, record.strings, ",");
    out += ']';
    const std::size_t start = out.size();
    Field(out, "text");
    if (!AppendText(record, out)) {
      out.resize(start);
      Field(out, "error");
      AppendJsonString(out, std::string_view(m_text.why));
    }
    out += "}\n";
  }

 private:
  // ,"name": in one append.
  template <std::size_t N>
  static void Field(std::string& out, const char (&name)[N]) {
    char field[N + 3];
    field[0] = ',';
    field[1] = '"';
    std::memcpy(field + 2, name, N - 1);
    field[N + 1] = '"';
    field[N + 2] = ':';
    out.append(field, N + 3);
  }

  std::string m_logJson;  // the log's name as a JSON string
  EncodedValueCache m_computers{TextEncoding::kJson}, m_channels{TextEncoding::kJson},
      m_sources{TextEncoding::kJson};  // providers too
};

// The event XML with the display information Windows adds when it saves
// events with it: a RenderingInfo element, last in the Event, in the order
// of the event schema's RenderingInfoType (Message, Level, Task, Opcode,
// Channel, Provider, Keywords; those msgtool knows are written), with the
// culture of the text as its Culture attribute. Source: the event schema's
// RenderingInfo and RenderingInfoType in the Windows Event Log reference
// (learn.microsoft.com, "RenderingInfoType Complex Type").
class XmlRecordWriter final : public RecordWriterBase {
 public:
  explicit XmlRecordWriter(EventTexts& texts) : RecordWriterBase(texts) {}

  void Append(const Record& record, std::string& out) override {
    m_message.clear();
    const bool ok = AppendText(record, m_message);
    // Quoted as the reader quotes the event's own attributes.
    m_info = "<RenderingInfo Culture='";
    m_info += ok ? CultureOf(m_text.language) : std::string("en-US");
    m_info += "'>";
    if (ok) {
      m_info += "<Message>";
      m_info += m_message;
      m_info += "</Message>";
    }
    m_info += "<Level>" + LevelShown(record.level) + "</Level><Provider>";
    AppendEncoded(m_info, record.source, TextEncoding::kXml);
    m_info += "</Provider></RenderingInfo>";
    record.AppendXml(out, m_info);
    out += '\n';
  }

 private:
  static std::string CultureOf(std::uint16_t language) {
    std::optional<std::string> name = LocaleNameOfLanguage(language);
    return name ? *name : "en-US";
  }

  std::string m_message;  // the text, before its element is written
  std::string m_info;     // the RenderingInfo element
};

}  // namespace

std::string LevelShown(std::optional<std::uint8_t> level) {
  const std::uint8_t value = level.value_or(0);
  for (const LevelName& entry : kLevels) {
    if (entry.level == value) return entry.shown;
  }
  return "Level " + std::to_string(value);
}

std::vector<std::uint8_t> LevelsNamed(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  std::vector<std::uint8_t> levels;
  for (const LevelName& entry : kLevels) {
    if (lower == entry.name) levels.push_back(entry.level);
  }
  return levels;
}

std::unique_ptr<RecordWriter> RecordWriter::For(RecordFormat format, std::string_view log,
                                                EventTexts& texts) {
  switch (format) {
    case RecordFormat::kText:
      break;
    case RecordFormat::kJson:
      return std::make_unique<JsonRecordWriter>(log, texts);
    case RecordFormat::kXml:
      return std::make_unique<XmlRecordWriter>(texts);
  }
  return std::make_unique<TextRecordWriter>(texts);
}

TextEncoding RecordWriter::EncodingOf(RecordFormat format) {
  switch (format) {
    case RecordFormat::kText:
      break;
    case RecordFormat::kJson:
      return TextEncoding::kJson;
    case RecordFormat::kXml:
      return TextEncoding::kXml;
  }
  return TextEncoding::kUtf8Lf;
}

std::string_view RecordWriter::Prologue(RecordFormat format) {
  return format == RecordFormat::kXml
             ? "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<Events>\n"
             : "";
}

std::string_view RecordWriter::Epilogue(RecordFormat format) {
  return format == RecordFormat::kXml ? "</Events>\n" : "";
}

}  // namespace msgtool::evtx
