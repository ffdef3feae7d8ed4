// The three record writers of record_output.h: the
// text form with its padded labels, JSON lines with render's "text" and
// "error", and the event XML with its RenderingInfo; the encoded forms of
// the fields records repeat (computer, log, source) are kept per writer.
#include "tools/msgtool/evtx/record_output.h"

#include <algorithm>
#include <cstring>

#include "common/hex.h"
#include "common/terminal_text.h"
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

// The keywords the event schema defines for every provider (winmeta.xml's
// standard keywords, bits 48-55), by the names event viewers show; the
// other bits are the provider's own and are shown as a number.
struct KeywordName {
  std::uint64_t bit;
  const char* shown;
};
constexpr KeywordName kKeywords[] = {
    {0x01000000000000, "Response Time"},    {0x02000000000000, "WDI Context"},
    {0x04000000000000, "WDI Diag"},         {0x08000000000000, "SQM"},
    {0x10000000000000, "Audit Failure"},    {0x20000000000000, "Audit Success"},
    {0x40000000000000, "Correlation Hint"}, {0x80000000000000, "Classic"},
};

// Calls `name(shown)` for each named keyword of `keywords`, in the table's
// order; returns the bits without a name.
template <typename Named>
std::uint64_t ForEachKeywordName(std::uint64_t keywords, Named&& name) {
  for (const KeywordName& keyword : kKeywords) {
    if (keywords & keyword.bit) {
      name(keyword.shown);
      keywords &= ~keyword.bit;
    }
  }
  return keywords;
}

// Keywords as the number the event's XML writes.
void AppendKeywords(std::string& out, std::uint64_t keywords) {
  common::AppendHex(out, keywords, common::HexCase::kLower);
}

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

  // m_text.why as `encode(out, why)` writes it: records in a row mostly
  // give the same reason (no message file for their source), encoded once.
  template <typename Encode>
  const std::string& WhyEncoded(Encode&& encode) {
    if (!m_whyKept || m_whyKey != m_text.why) {
      m_whyKey = m_text.why;
      m_whyEncoded.clear();
      encode(m_whyEncoded, std::string_view(m_whyKey));
      m_whyKept = true;
    }
    return m_whyEncoded;
  }

  EventTexts& m_texts;
  EventTexts::Text m_text;

 private:
  bool m_whyKept = false;
  std::string m_whyKey, m_whyEncoded;
};

class TextRecordWriter final : public RecordWriterBase {
 public:
  explicit TextRecordWriter(EventTexts& texts) : RecordWriterBase(texts) {}

  void Append(const Record& record, std::string& out) override {
    Label(out, "Record:");
    detail::AppendNumber(record.record, out);
    out += '\n';
    if (record.eventRecordId) {
      Label(out, "Event Record ID:");
      detail::AppendNumber(*record.eventRecordId, out);
      out += '\n';
    }
    Label(out, "Record Written:");
    AppendShownTime(out, record.written);
    out += '\n';
    Line(out, "Log Name:", m_channels.Of(record.channel));
    Line(out, "Source:", m_sources.Of(record.source));
    if (record.provider != record.source) Line(out, "Provider:", m_sources.Of(record.provider));
    if (record.created) {
      Label(out, "Created:");
      AppendShownTime(out, *record.created);
      out += '\n';
    }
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
    if (record.level) {
      Label(out, "Level:");
      out += LevelShown(record.level);
      out += '\n';
    }
    if (record.task) Number(out, "Task:", *record.task);
    if (record.opcode) Number(out, "Opcode:", *record.opcode);
    if (record.keywords) {
      Label(out, "Keywords:");
      const std::size_t start = out.size();
      const std::uint64_t rest = ForEachKeywordName(*record.keywords, [&](const char* name) {
        if (out.size() > start) out += ", ";
        out += name;
      });
      if (rest != 0 || out.size() == start) {
        if (out.size() > start) out += ", ";
        AppendKeywords(out, rest);
      }
      out += '\n';
    }
    if (!record.user.empty()) Line(out, "User:", record.user);
    Line(out, "Computer:", m_computers.Of(record.computer));
    if (!record.strings.empty()) {
      out += "Event Data:\n";
      for (std::size_t i = 0; i < record.strings.size(); ++i) Item(out, record, i);
    }
    if (!record.binary.empty()) Line(out, "Binary Data:", record.binary);
    if (record.processingError) {
      const ProcessingError& error = *record.processingError;
      if (error.code) Number(out, "Error Code:", *error.code);
      if (!error.dataItem.empty()) Line(out, "Error Data Item:", error.dataItem);
      if (!error.payload.empty()) Line(out, "Error Payload:", error.payload);
    }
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
    out += WhyEncoded([](std::string& to, std::string_view why) {
      common::AppendTerminalText(to, why);  // it may quote the log
    });
    out += "\n\n";
  }

 private:
  static constexpr std::size_t kLabelWidth = 17;
  static constexpr char kItemIndent[] = "  ";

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

  // A value of the log, shown by the terminal rule.
  template <std::size_t N>
  static void Line(std::string& out, const char (&label)[N], std::u16string_view value) {
    Label(out, label);
    common::AppendTerminalText(out, value);
    out += '\n';
  }

  template <std::size_t N, typename T>
  static void Number(std::string& out, const char (&label)[N], T value) {
    Label(out, label);
    detail::AppendNumber(value, out);
    out += '\n';
  }

  // Event data item `i`: "Name: value", or its number for an item without
  // a name; the value's further lines indented to where it starts.
  void Item(std::string& out, const Record& record, std::size_t i) {
    const std::size_t start = out.size();
    out += kItemIndent;
    if (i < record.names.size() && !record.names[i].empty()) {
      common::AppendTerminalText(out, record.names[i]);
    } else {
      detail::AppendNumber(i + 1, out);
    }
    out += ':';
    const std::u16string& value = record.strings[i];
    if (value.empty()) {
      out += '\n';
      return;
    }
    out += ' ';
    // The columns so far: UTF-8 lead bytes.
    std::size_t columns = 0;
    for (std::size_t k = start; k < out.size(); ++k)
      columns += (static_cast<unsigned char>(out[k]) & 0xC0) != 0x80 ? 1 : 0;
    m_indent.assign(columns, ' ');
    common::AppendTerminalText(out, value, m_indent);
    out += '\n';
  }

  std::string m_indent;  // of an item's further lines
  EncodedValueCache m_computers{TextEncoding::kTerminal}, m_channels{TextEncoding::kTerminal},
      m_sources{TextEncoding::kTerminal};  // providers too
};

class JsonRecordWriter final : public RecordWriterBase {
 public:
  JsonRecordWriter(std::string_view log, EventTexts& texts) : RecordWriterBase(texts) {
    AppendJsonString(m_logJson, log);
  }

  void Append(const Record& record, std::string& out) override {
    out += "{\"file\":";
    out += m_logJson;
    Number(out, "record", record.record);
    if (record.eventRecordId) Number(out, "event_record_id", *record.eventRecordId);
    Time(out, "record_written", record.written);
    if (record.created) Time(out, "created", *record.created);
    if (record.level) {
      Number(out, "level", *record.level);
      Field(out, "level_name");
      out += '"';
      out += LevelShown(record.level);
      out += '"';
    }
    Field(out, "computer");
    out += m_computers.Of(record.computer);
    Field(out, "channel");
    out += m_channels.Of(record.channel);
    Field(out, "provider");
    out += m_sources.Of(record.provider);
    Text(out, "provider_guid", record.providerGuid);
    Field(out, "source");
    out += m_sources.Of(record.source);
    Number(out, "event_id", record.id);
    if (record.qualifiers) Number(out, "qualifiers", *record.qualifiers);
    Field(out, "id");
    out += '"';
    out += HexId(MessageIdOf(record));
    out += '"';
    if (record.task) Number(out, "task", *record.task);
    if (record.opcode) Number(out, "opcode", *record.opcode);
    if (record.keywords) {
      Field(out, "keywords");
      out += '"';
      AppendKeywords(out, *record.keywords);
      out += '"';
      Field(out, "keyword_names");
      out += '[';
      const std::size_t start = out.size();
      ForEachKeywordName(*record.keywords, [&](const char* name) {
        if (out.size() > start) out += ',';
        out += '"';
        out += name;
        out += '"';
      });
      out += ']';
    }
    Text(out, "user", record.user);
    if (record.processId) Number(out, "process_id", *record.processId);
    if (record.threadId) Number(out, "thread_id", *record.threadId);
    Field(out, "strings");
    out += '[';
    m_spans.clear();
    for (std::size_t i = 0; i < record.strings.size(); ++i) {
      if (i) out += ',';
      const std::size_t start = out.size();
      AppendJsonString(out, std::u16string_view(record.strings[i]));
      m_spans.push_back({start, out.size() - start});
    }
    out += ']';
    AppendData(out, record);
    Text(out, "binary", record.binary);
    if (record.processingError) {
      const ProcessingError& error = *record.processingError;
      Field(out, "processing_error");
      const std::size_t start = out.size();
      if (error.code) Number(out, "error_code", *error.code);
      Text(out, "data_item_name", error.dataItem);
      Text(out, "event_payload", error.payload);
      if (out.size() > start) {
        out[start] = '{';
      } else {
        out += '{';
      }
      out += '}';
    }
    const std::size_t start = out.size();
    Field(out, "text");
    if (!AppendText(record, out)) {
      out.resize(start);
      Field(out, "error");
      out += WhyEncoded([](std::string& to, std::string_view why) { AppendJsonString(to, why); });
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

  template <std::size_t N, typename T>
  static void Number(std::string& out, const char (&name)[N], T value) {
    Field(out, name);
    detail::AppendNumber(value, out);
  }

  // A time as a string, in the zone times are shown in.
  template <std::size_t N>
  static void Time(std::string& out, const char (&name)[N], std::uint64_t filetime) {
    Field(out, name);
    out += '"';
    AppendShownTime(out, filetime);
    out += '"';
  }

  // A text field, left out when the record has none.
  template <std::size_t N>
  static void Text(std::string& out, const char (&name)[N], const std::u16string& value) {
    if (value.empty()) return;
    Field(out, name);
    AppendJsonString(out, std::u16string_view(value));
  }

  // "data": the named items, name to value in the order of their first
  // item; a name given to several items (an array's items, or a repeat)
  // has its values in an array. Items without a name are in "strings"
  // alone. Left out when no item has a name. The values are copied from
  // "strings" as written there (m_spans).
  void AppendData(std::string& out, const Record& record) {
    const std::size_t count = std::min(record.strings.size(), record.names.size());
    m_order.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (!record.names[i].empty()) m_order.push_back(i);
    }
    if (m_order.empty()) return;
    // Each name's items side by side, in the order of the name's first:
    // by their names' first items.
    m_first.resize(count);
    for (std::size_t k = 0; k < m_order.size(); ++k) m_first[m_order[k]] = m_order[k];
    bool repeated = false;
    if (m_order.size() <= kFewItems) {
      for (std::size_t k = 1; k < m_order.size(); ++k) {
        const std::u16string& name = record.names[m_order[k]];
        for (std::size_t j = 0; j < k; ++j) {
          if (record.names[m_order[j]] == name) {
            m_first[m_order[k]] = m_first[m_order[j]];
            repeated = true;
            break;
          }
        }
      }
    } else {
      std::vector<std::size_t>& byName = m_byName;
      byName = m_order;
      std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
        return record.names[a] < record.names[b];
      });
      for (std::size_t k = 1; k < byName.size(); ++k) {
        if (record.names[byName[k]] == record.names[byName[k - 1]]) {
          m_first[byName[k]] = m_first[byName[k - 1]];
          repeated = true;
        }
      }
    }
    if (repeated) {
      std::stable_sort(m_order.begin(), m_order.end(),
                       [&](std::size_t a, std::size_t b) { return m_first[a] < m_first[b]; });
    }
    Field(out, "data");
    out += '{';
    for (std::size_t k = 0; k < m_order.size();) {
      std::size_t end = k + 1;
      while (end < m_order.size() && m_first[m_order[end]] == m_first[m_order[k]]) ++end;
      if (k > 0) out += ',';
      AppendJsonString(out, std::u16string_view(record.names[m_order[k]]));
      out += ':';
      if (end - k > 1) out += '[';
      for (std::size_t j = k; j < end; ++j) {
        if (j > k) out += ',';
        out.append(out, m_spans[m_order[j]].start, m_spans[m_order[j]].size);
      }
      if (end - k > 1) out += ']';
      k = end;
    }
    out += '}';
  }

  // Names compared pairwise up to this many named items, sorted beyond.
  static constexpr std::size_t kFewItems = 32;
  struct Span {
    std::size_t start, size;  // of a string's JSON in the output
  };
  std::vector<Span> m_spans;
  std::vector<std::size_t> m_order, m_first, m_byName;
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
    m_info += "</Provider>";
    // The standard keywords by name; a provider's own bits have their names
    // in its manifest only, and are left out.
    if (record.keywords) {
      bool any = false;
      ForEachKeywordName(*record.keywords, [&](const char* name) {
        m_info += any ? "<Keyword>" : "<Keywords><Keyword>";
        m_info += name;
        m_info += "</Keyword>";
        any = true;
      });
      if (any) m_info += "</Keywords>";
    }
    m_info += "</RenderingInfo>";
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
  return TextEncoding::kTerminal;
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
