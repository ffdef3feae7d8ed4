// msgtool evtx LOG... [--module FILE] [--source NAME=FILE]... [--registry FILE.reg --root DIR]
//              [--parameter-file FILE]... [--only-source NAME]... [--only-id ID]...
//              [--only-level LEVEL]... [--format text|json|xml] [--jobs N]
//              [--max-width N] [--ignore-inserts] [--pointer-bits N] [--lang N|NAME]
//              [--output FILE]
//
// Windows event logs read off Windows, every record with its message text:
// the record's fields, its insertion strings and the text its source's
// message file gives for its identifier (event_text.h), or why there is
// none. A damaged part of a log is reported on standard error and skipped;
// the rest is read and the exit status is 2 at the end.
//
// With --jobs N, N logs are read at once, each on its own thread with its
// own message files; their output is written in the order of the logs on
// the command line. A log whose turn has not come keeps at most
// kQueuedBytes of output waiting, then its thread waits: memory stays
// bounded whatever the size of the logs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/case_fold.h"
#include "common/utf8.h"
#include "common/xml_text.h"
#include "pe/pe_image.h"
#include "pe/type_library_header.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/json_template.h"
#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/core/language.h"
#include "tools/msgtool/core/reg_export.h"
#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/file_time.h"
#include "tools/msgtool/harvest/harvest.h"

namespace msgtool {

namespace {

enum class OutputFormat { kText, kJson, kXml };

struct EvtxOptions {
  std::vector<std::string> logs;
  std::string module, registry, root, output, format = "text";
  std::vector<std::string> sources, parameterFiles, onlySources, onlyIds, onlyLevels;
  unsigned jobs = 1;
  unsigned maxWidth = 0;
  bool ignoreInserts = false;
  unsigned pointerBits = 0;
  int language = -1;
};

// What a log whose turn has not come may keep waiting (--jobs).
constexpr std::size_t kQueuedBytes = std::size_t{16} << 20;
// Written output buffers kept for reuse (--jobs).
constexpr std::size_t kSpareBuffers = 64;
// The buffer of a log's stream.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;
// The progress line: shown on a terminal once the work has taken this long,
// redrawn this often.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// Records between two looks at the clock and the stream's position.
constexpr std::uint64_t kProgressRecords = 4096;

// Where the module stands on the emulated system when its registration runs
// to name its sources: every value that holds this path names the module
// file itself.
constexpr char16_t kModuleInstallDirectory[] = u"C:\\Program Files\\VTRA Agent\\";

// ---- Levels ------------------------------------------------------------------------

struct LevelName {
  const char* name;  // lower case, as --only-level takes it
  const char* shown;
  std::uint8_t level;
};
// System/Level as an event viewer shows it; level 0 (LogAlways, the level
// of classic audit events) shows as Information.
constexpr LevelName kLevels[] = {
    {"critical", "Critical", 1},       {"error", "Error", 2},
    {"warning", "Warning", 3},         {"information", "Information", 4},
    {"information", "Information", 0}, {"verbose", "Verbose", 5},
};

std::string LevelShown(std::optional<std::uint8_t> level) {
  const std::uint8_t value = level.value_or(0);
  for (const LevelName& entry : kLevels) {
    if (entry.level == value) return entry.shown;
  }
  return "Level " + std::to_string(value);
}

// ---- Text helpers --------------------------------------------------------------------

using common::LineBreaks;

// UTF-16 text appended as UTF-8 (common/utf8.h): the output is UTF-8 for
// every input, an unpaired surrogate written as U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view text,
                LineBreaks breaks = LineBreaks::kAsStored) {
  common::AppendUtf8(out, text, common::LoneSurrogates::kReplaced, breaks);
}

// Text as XML character data (common/xml_text.h): & < > escaped, CR as a
// reference so that it reads back, what XML cannot carry (unpaired
// surrogates, other C0 controls, U+FFFE, U+FFFF) as U+FFFD, as the reader
// writes it in the event's own XML.
void AppendXmlText(std::string& out, std::u16string_view text) {
  (void)common::AppendXmlText(
      out, text,
      {common::XmlPlace::kContent, common::XmlBreaks::kCrAsReference, common::XmlUnfit::kReplaced});
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[20];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  out.append(at, static_cast<std::size_t>(digits + sizeof digits - at));
}

// ---- Message texts prepared for the text format ----------------------------------

// A message text rendered once with stand-ins for its inserts, so that each
// event only copies the UTF-8 pieces (line breaks already LF) and appends its
// arguments between them: byte for byte what FormatMessageText followed by
// AppendUtf8(kLinefeed) gives, for the default options (line width 0,
// inserts replaced).
class TextTemplate {
 public:
  // Nothing when the text needs the general formatter: a typed insert, a
  // text that fails without arguments, a character used as a stand-in, a
  // piece that could join what an argument brings (a CR before an insert, a
  // surrogate next to one).
  static std::optional<TextTemplate> Of(const Message& message) {
    const InsertSignature inserts = InsertsOf(message.text);
    for (const std::u16string& sequence : inserts.sequences) {
      if (sequence.find(u'!') != std::u16string::npos) return std::nullopt;
    }
    for (const char16_t unit : message.text) {
      if (unit >= kStandIn && unit < kStandIn + kMaxInsert) return std::nullopt;
    }
    std::vector<std::u16string> standIns;
    for (unsigned n = 0; n < inserts.highest; ++n)
      standIns.emplace_back(1, static_cast<char16_t>(kStandIn + n));
    std::u16string rendered;
    std::string error;
    if (!FormatMessageText(message.text, standIns, FormatOptions{}, rendered, error))
      return std::nullopt;
    TextTemplate t;
    std::size_t from = 0;
    auto close = [&](std::size_t to, unsigned insert) {
      const std::u16string_view literal(rendered.data() + from, to - from);
      if (!literal.empty() &&
          (common::IsLowSurrogate(literal.front()) ||
           (insert != 0 && (common::IsHighSurrogate(literal.back()) || literal.back() == u'\r'))))
        return false;
      t.m_units += literal.size();
      Piece piece{{}, insert};
      AppendUtf8(piece.text, literal, LineBreaks::kLinefeed);
      t.m_pieces.push_back(std::move(piece));
      from = to + 1;
      return true;
    };
    for (std::size_t i = 0; i < rendered.size(); ++i) {
      const char16_t unit = rendered[i];
      if (unit >= kStandIn && unit < kStandIn + kMaxInsert &&
          !close(i, static_cast<unsigned>(unit - kStandIn) + 1))
        return std::nullopt;
    }
    if (!close(rendered.size(), 0)) return std::nullopt;
    return t;
  }

  // Appends the text with `args`; false, with nothing appended, where the
  // general formatter must decide: an argument missing, one that could join
  // the text beside it (a surrogate at an end, a CR last), a text too long.
  [[nodiscard]] bool Append(const std::vector<std::u16string>& args, std::string& out) const {
    std::size_t units = m_units;
    for (const Piece& piece : m_pieces) {
      if (piece.insert == 0) continue;
      if (piece.insert > args.size()) return false;
      const std::u16string& arg = args[piece.insert - 1];
      if (!arg.empty() && (common::IsLowSurrogate(arg.front()) ||
                           common::IsHighSurrogate(arg.back()) || arg.back() == u'\r'))
        return false;
      units += arg.size();
    }
    if (units > kMaxOutputUnits) return false;
    for (const Piece& piece : m_pieces) {
      out += piece.text;
      if (piece.insert != 0) AppendUtf8(out, args[piece.insert - 1], LineBreaks::kLinefeed);
    }
    return true;
  }

 private:
  // The stand-ins: private-use characters, one per insert number.
  static constexpr char16_t kStandIn = 0xE000;
  static constexpr unsigned kMaxInsert = 99;
  struct Piece {
    std::string text;     // UTF-8, before the insert
    unsigned insert = 0;  // 1-99, or 0 for the final piece
  };
  std::vector<Piece> m_pieces;
  std::size_t m_units = 0;  // UTF-16 units of the text without its inserts
};

// ---- What is selected --------------------------------------------------------------

struct Filters {
  std::vector<std::u16string> sources;
  std::vector<std::uint32_t> ids;  // <= 0xFFFF: an event id; above: a message identifier
  std::bitset<256> levels;
  bool anyLevel = true;

  bool Selects(const evtx::Event& event) const {
    if (!anyLevel && !levels.test(event.level.value_or(0))) return false;
    if (!sources.empty() &&
        std::none_of(sources.begin(), sources.end(), [&](const std::u16string& name) {
          return common::EqualNoCase(name, event.source) ||
                 common::EqualNoCase(name, event.provider);
        }))
      return false;
    if (!ids.empty()) {
      const std::uint32_t full = EventTexts::MessageId(event.id, event.qualifiers);
      if (std::none_of(ids.begin(), ids.end(), [&](std::uint32_t id) {
            return id <= 0xFFFF ? id == event.id : id == full;
          }))
        return false;
    }
    return true;
  }
};

Filters MakeFilters(const EvtxOptions& options) {
  Filters filters;
  for (const std::string& name : options.onlySources) {
    std::u16string wide;
    if (!common::Utf8ToUtf16(name, wide)) throw ToolError("--only-source", "not UTF-8 text");
    filters.sources.push_back(std::move(wide));
  }
  for (const std::string& text : options.onlyIds) {
    std::optional<std::uint32_t> id = ParseMessageId(text);
    if (!id)
      throw ToolError("--only-id", "'" + text + "' is not an event id or message identifier");
    filters.ids.push_back(*id);
  }
  for (std::string text : options.onlyLevels) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    bool known = false;
    for (const LevelName& entry : kLevels) {
      if (text == entry.name) {
        filters.levels.set(entry.level);
        known = true;
      }
    }
    if (!known) {
      std::optional<std::uint32_t> number = ParseMessageId(text);
      if (!number || *number > 255)
        throw ToolError("--only-level", "'" + text +
                                            "' is not a level (critical, error, warning, "
                                            "information, verbose, or a number up to 255)");
      filters.levels.set(*number);
    }
    filters.anyLevel = false;
  }
  return filters;
}

// ---- Which files render which source --------------------------------------------------

// Everything a thread needs to build its own EventTexts.
struct SourceSetup {
  EventTextOptions options;
  std::optional<std::string> root;
  std::vector<EventSource> sources;

  std::unique_ptr<EventTexts> Make() const {
    std::optional<WindowsVolume> volume;
    if (root) volume.emplace(*root);
    auto texts = std::make_unique<EventTexts>(options, std::move(volume));
    for (const EventSource& source : sources) texts->AddSource(source);
    return texts;
  }
};

MessageFileName HostFile(const std::string& path) {
  MessageFileName name;
  name.kind = MessageFileName::Kind::kHost;
  name.hostPath = path;
  return name;
}

// The sources the module's own registration declares, its message file
// standing for the module file.
std::vector<EventSource> ModuleSources(const std::string& path) {
  const std::string name = InputName(path);
  try {
    const pe::Image image = pe::Image::FromBytes(ReadWholeFile(path));
    std::optional<harvest::ModuleResources> resources = harvest::ModuleResourcesOf(image);
    if (!resources) {
      throw ToolError(name,
                      "no registration script (resource REGISTRY 101) to name its event sources; "
                      "map them with --source NAME=FILE",
                      kExitNotFound);
    }
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.empty() || base == "-") base = "Messages.dll";
    std::u16string installPath = kModuleInstallDirectory;
    std::u16string wideBase;
    if (!common::Utf8ToUtf16(base, wideBase)) wideBase = u"Messages.dll";
    installPath += wideBase;
    const harvest::Harvest registered =
        harvest::HarvestRegistration(*resources, {installPath, harvest::kDefaultCodePage});
    std::vector<EventSource> sources = EventSourcesOf(registered.keys, SourceOrigin::kModule);
    for (EventSource& source : sources) {
      for (auto* files : {&source.messageFiles, &source.parameterFiles}) {
        for (MessageFileName& file : *files) {
          if (common::EqualNoCase(file.windowsPath, installPath)) file = HostFile(path);
        }
      }
    }
    return sources;
  } catch (const pe::FormatError& e) {
    throw ToolError(name, e.what());
  } catch (const harvest::HarvestError& e) {
    throw ToolError(name, e.what());
  } catch (const pe::TypeLibraryError& e) {
    throw ToolError(name, e.what());
  }
}

SourceSetup MakeSourceSetup(const EvtxOptions& options) {
  SourceSetup setup;
  EventTextOptions& text = setup.options;
  text.language = ChooseLanguage(options.language);
  text.givenLanguage = options.language;
  text.maxWidth = options.maxWidth;
  text.inserts = options.ignoreInserts ? InsertMode::kIgnore : InsertMode::kReplace;
  text.pointerBits = options.pointerBits;
  for (const std::string& file : options.parameterFiles)
    text.defaultParameterFiles.push_back(HostFile(file));
  if (!options.registry.empty()) {
    if (options.root.empty())
      throw ToolError("--registry", "needs --root DIR, the Windows volume its paths are on");
    struct stat info {};
    if (::stat(options.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      throw ToolError(options.root, "not a directory (--root)");
    setup.root = options.root;
    const std::vector<std::uint8_t> bytes = ReadWholeFile(options.registry);
    try {
      setup.sources =
          EventSourcesOf(ReadRegExport(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size())),
                         SourceOrigin::kRegistry);
    } catch (const RegExportError& e) {
      throw ToolError(InputName(options.registry), e.what());
    }
  } else if (!options.root.empty()) {
    throw ToolError("--root", "stands for the volume of a --registry export; give one");
  }
  if (!options.module.empty()) {
    for (EventSource& source : ModuleSources(options.module))
      setup.sources.push_back(std::move(source));
  }
  for (const std::string& mapping : options.sources) {
    const std::size_t equals = mapping.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == mapping.size())
      throw ToolError("--source", "'" + mapping + "' is not NAME=FILE");
    EventSource source;
    source.origin = SourceOrigin::kCommandLine;
    if (!common::Utf8ToUtf16(mapping.substr(0, equals), source.name))
      throw ToolError("--source", "not UTF-8 text");
    source.messageFiles.push_back(HostFile(mapping.substr(equals + 1)));
    setup.sources.push_back(std::move(source));
  }
  return setup;
}

// The texts of the JSON and text formats, prepared once per message (none:
// the message needs the general formatter).
class PreparedTexts {
 public:
  const std::optional<JsonTemplate>& Json(const Message& message) {
    return Find(m_json, message, [](const Message& m) { return JsonTemplate::Of(m.text); });
  }
  const std::optional<TextTemplate>& Text(const Message& message) {
    return Find(m_text, message, TextTemplate::Of);
  }

 private:
  template <typename Form, typename Make>
  static const std::optional<Form>& Find(
      std::unordered_map<const Message*, std::optional<Form>>& forms, const Message& message,
      Make&& make) {
    auto found = forms.find(&message);
    if (found == forms.end()) found = forms.emplace(&message, make(message)).first;
    return found->second;
  }

  std::unordered_map<const Message*, std::optional<JsonTemplate>> m_json;
  std::unordered_map<const Message*, std::optional<TextTemplate>> m_text;
};

// The output forms of a field whose values records repeat (their computer,
// log, provider, source: a log has few of each), each converted once; past
// kFieldForms values, the oldest is converted again when it comes back.
class FieldForms {
 public:
  template <typename Convert>
  const std::string& Of(std::u16string_view text, Convert&& convert) {
    for (const Form& form : m_forms) {
      if (form.text == text) return form.form;
    }
    if (m_forms.size() < kFieldForms) m_forms.emplace_back();
    Form& form = m_forms[m_next];
    m_next = (m_next + 1) % kFieldForms;
    form.text.assign(text);
    form.form.clear();
    convert(form.form, text);
    return form.form;
  }

 private:
  static constexpr std::size_t kFieldForms = 32;
  struct Form {
    std::u16string text;
    std::string form;
  };
  std::vector<Form> m_forms;
  std::size_t m_next = 0;
};

// ---- One record out -------------------------------------------------------------------

class RecordWriter {
 public:
  RecordWriter(OutputFormat format, std::string log, EventTexts& texts, PreparedTexts& prepared)
      : m_format(format), m_texts(texts), m_prepared(prepared) {
    AppendJsonString(m_logJson, std::string_view(log));
  }

  // How the writer wants EventTexts::Render to leave the text: JSON lines
  // and text with the default options take prepared texts.
  static EventTexts::Formatting FormattingFor(OutputFormat format, const EvtxOptions& options) {
    const bool plain = options.maxWidth == 0 && !options.ignoreInserts;
    return format != OutputFormat::kXml && plain ? EventTexts::Formatting::kLater
                                                 : EventTexts::Formatting::kNow;
  }

  void Append(const evtx::Event& event, EventTexts::Text& text, std::string& out) {
    switch (m_format) {
      case OutputFormat::kText:
        return Text(event, text, out);
      case OutputFormat::kJson:
        return Json(event, text, out);
      case OutputFormat::kXml:
        return Xml(event, text, out);
    }
  }

 private:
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
  static void TextLine(std::string& out, const char (&label)[N], std::u16string_view value,
                       FieldForms& forms) {
    Label(out, label);
    out += forms.Of(value, [](std::string& to, std::u16string_view text) { AppendUtf8(to, text); });
    out += '\n';
  }

  void Text(const evtx::Event& event, EventTexts::Text& text, std::string& out) {
    Label(out, "Record:");
    AppendNumber(out, event.record);
    out += '\n';
    Label(out, "Written:");
    evtx::AppendFileTime(out, event.written);
    out += '\n';
    TextLine(out, "Log Name:", event.channel, m_channels);
    TextLine(out, "Source:", event.source, m_sources);
    if (event.provider != event.source) TextLine(out, "Provider:", event.provider, m_sources);
    Label(out, "Event ID:");
    AppendNumber(out, event.id);
    if (event.qualifiers) {
      out += " (qualifiers ";
      AppendNumber(out, *event.qualifiers);
      out += ", message ";
      out += HexId(EventTexts::MessageId(event.id, event.qualifiers));
      out += ')';
    }
    out += '\n';
    Label(out, "Level:");
    out += LevelShown(event.level);
    out += '\n';
    TextLine(out, "Computer:", event.computer, m_computers);
    if (event.strings.empty()) {
      out += "Strings:";
    } else {
      Label(out, "Strings:");
    }
    AppendStrings(out, event.strings, ", ");
    out += '\n';
    if (text.pending) {
      const std::optional<TextTemplate>& prepared = m_prepared.Text(*text.message);
      const std::size_t start = out.size();
      out += "Description:\n";
      const std::size_t body = out.size();
      if (prepared && prepared->Append(*text.args, out)) {
        if (out.size() == body || out.back() != '\n') out += '\n';
        out += '\n';
        return;
      }
      out.resize(start);
      m_texts.Format(EventTexts::MessageId(event.id, event.qualifiers), text);
    }
    if (!text.ok) {
      Label(out, "Description:");
      out += "none: ";
      out += text.why;
      out += "\n\n";
      return;
    }
    out += "Description:\n";
    // The text's line breaks (CR LF) as this system's (LF).
    AppendUtf8(out, text.text, LineBreaks::kLinefeed);
    if (text.text.empty() || text.text.back() != u'\n') out += '\n';
    out += '\n';
  }

  // ,"name": in one append.
  template <std::size_t N>
  static void JsonField(std::string& out, const char (&name)[N]) {
    char field[N + 3];
    field[0] = ',';
    field[1] = '"';
    std::memcpy(field + 2, name, N - 1);
    field[N + 1] = '"';
    field[N + 2] = ':';
    out.append(field, N + 3);
  }

  void Json(const evtx::Event& event, EventTexts::Text& text, std::string& out) {
    out += "{\"file\":";
    out += m_logJson;
    JsonField(out, "record");
    AppendNumber(out, event.record);
    JsonField(out, "written");
    out += '"';
    evtx::AppendFileTime(out, event.written);
    out += '"';
    if (event.created) {
      JsonField(out, "created");
      out += '"';
      evtx::AppendFileTime(out, *event.created);
      out += '"';
    }
    if (event.level) {
      JsonField(out, "level");
      AppendNumber(out, *event.level);
    }
    JsonField(out, "level_name");
    out += '"';
    out += LevelShown(event.level);
    out += '"';
    JsonField(out, "computer");
    out += m_computers.Of(event.computer, AppendJson);
    JsonField(out, "channel");
    out += m_channels.Of(event.channel, AppendJson);
    JsonField(out, "provider");
    out += m_sources.Of(event.provider, AppendJson);
    JsonField(out, "source");
    out += m_sources.Of(event.source, AppendJson);
    JsonField(out, "event_id");
    AppendNumber(out, event.id);
    if (event.qualifiers) {
      JsonField(out, "qualifiers");
      AppendNumber(out, *event.qualifiers);
    }
    JsonField(out, "id");
    out += '"';
    out += HexId(EventTexts::MessageId(event.id, event.qualifiers));
    out += '"';
    JsonField(out, "strings");
    out += '[';
    AppendStrings(out, event.strings, ",");
    out += ']';
    if (text.pending) {
      // As render does: the text prepared for JSON once per message, the
      // formatter where the prepared form cannot decide.
      const std::optional<JsonTemplate>& prepared = m_prepared.Json(*text.message);
      const std::size_t start = out.size();
      JsonField(out, "text");
      if (prepared && prepared->Append(*text.args, out)) {
        out += "}\n";
        return;
      }
      out.resize(start);
      m_texts.Format(EventTexts::MessageId(event.id, event.qualifiers), text);
    }
    if (text.ok) {
      JsonField(out, "text");
      AppendJsonString(out, std::u16string_view(text.text));
    } else {
      JsonField(out, "error");
      AppendJsonString(out, std::string_view(text.why));
    }
    out += "}\n";
  }

  // The event XML with the display information Windows adds when it saves
  // events with it: a RenderingInfo element, last in the Event, in the
  // order of the event schema's RenderingInfoType (Message, Level, Task,
  // Opcode, Channel, Provider, Keywords; those msgtool knows are written),
  // with the culture of the text as its Culture attribute. Source: the
  // event schema's RenderingInfo and RenderingInfoType in the Windows Event
  // Log reference (learn.microsoft.com, "RenderingInfoType Complex Type").
  void Xml(const evtx::Event& event, const EventTexts::Text& text, std::string& out) {
    const std::size_t start = out.size();
    event.AppendXml(out);
    constexpr std::string_view kEnd = "</Event>";
    std::string tail;
    if (out.size() - start >= kEnd.size() &&
        std::string_view(out).substr(out.size() - kEnd.size()) == kEnd) {
      out.resize(out.size() - kEnd.size());
      tail = kEnd;
    }
    // Quoted as the reader quotes the event's own attributes.
    out += "<RenderingInfo Culture='";
    out += text.ok ? CultureOf(text.language) : std::string("en-US");
    out += "'>";
    if (text.ok) {
      out += "<Message>";
      AppendXmlText(out, text.text);
      out += "</Message>";
    }
    out += "<Level>" + LevelShown(event.level) + "</Level><Provider>";
    AppendXmlText(out, event.source);
    out += "</Provider></RenderingInfo>";
    out += tail;
    out += '\n';
  }

  static std::string CultureOf(std::uint16_t language) {
    std::optional<std::string> name = LocaleNameOfLanguage(language);
    return name ? *name : "en-US";
  }

  static constexpr std::size_t kLabelWidth = 13;
  // The insertion strings as JSON strings, separated by `separator`.
  static void AppendStrings(std::string& out, const std::vector<std::u16string>& strings,
                            std::string_view separator) {
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) out += separator;
      AppendJsonString(out, std::u16string_view(strings[i]));
    }
  }

  static void AppendJson(std::string& out, std::u16string_view text) {
    AppendJsonString(out, text);
  }

  OutputFormat m_format;
  std::string m_logJson;                          // the log's name as a JSON string
  FieldForms m_computers, m_channels, m_sources;  // providers too
  EventTexts& m_texts;
  PreparedTexts& m_prepared;
};

// ---- Reading the logs -------------------------------------------------------------------

// What the logs have brought so far, for the progress line.
struct Progress {
  std::atomic<std::uint64_t> bytes{0}, records{0}, logsDone{0};
  std::uint64_t totalBytes = 0, logs = 0;
};

// The output of one log, in order: pieces for standard output and for
// standard error (warnings).
struct Piece {
  bool warning = false;
  std::string text;
};

// Reads one log and renders its selected records. `emit(warning, text)`
// takes each piece of output (a warning line for standard error, or records
// for standard output) and leaves `text` empty, its capacity kept or not.
// What one thread keeps from one log to the next: its message files, its
// output buffer and its read buffer.
struct Workspace {
  explicit Workspace(const SourceSetup& setup)
      : texts(setup.Make()), buffer(new char[kReadBuffer]) {
    out.reserve(kFlushBytes + kFlushBytes / 2);
  }
  std::unique_ptr<EventTexts> texts;
  PreparedTexts prepared;
  std::string out;
  std::unique_ptr<char[]> buffer;
};

class LogReader {
 public:
  LogReader(const std::string& path, OutputFormat format, EventTexts::Formatting formatting,
            const Filters& filters, Workspace& workspace, Progress& progress)
      : m_path(path),
        m_name(InputName(path)),
        m_writer(format, m_name, *workspace.texts, workspace.prepared),
        m_formatting(formatting),
        m_filters(filters),
        m_texts(*workspace.texts),
        m_workspace(workspace),
        m_progress(progress) {}

  // Returns whether the log was read without damage.
  template <typename Emit>
  bool Run(Emit&& emit, std::uint64_t& selected) {
    std::FILE* file = m_path == "-" ? stdin : std::fopen(m_path.c_str(), "rb");
    if (!file) {
      std::string line = "msgtool: " + m_name + ": " + std::strerror(errno) + "\n";
      emit(true, line);
      return false;
    }
    std::setvbuf(file, m_workspace.buffer.get(), _IOFBF, kReadBuffer);
    std::string& out = m_workspace.out;
    out.clear();
    std::uint64_t sinceLook = 0;
    long lastPosition = 0;
    bool damaged = false;
    const evtx::Totals totals = evtx::Read(
        file,
        [&](const evtx::Event& event) {
          if (++sinceLook == kProgressRecords) {
            sinceLook = 0;
            m_progress.records.fetch_add(kProgressRecords, std::memory_order_relaxed);
            const long position = std::ftell(file);
            if (position > lastPosition) {
              m_progress.bytes.fetch_add(static_cast<std::uint64_t>(position - lastPosition),
                                         std::memory_order_relaxed);
              lastPosition = position;
            }
          }
          if (!m_filters.Selects(event)) return;
          ++selected;
          m_texts.Render(event.channel, event.source,
                         EventTexts::MessageId(event.id, event.qualifiers), event.strings, m_text,
                         m_formatting);
          m_writer.Append(event, m_text, out);
          if (out.size() >= kFlushBytes) emit(false, out);
        },
        [&](const evtx::Warning& warning) {
          damaged = true;
          if (!out.empty()) emit(false, out);
          char offset[32];
          std::snprintf(offset, sizeof offset,
                        "offset 0x%llx: ", static_cast<unsigned long long>(warning.offset));
          std::string line = "msgtool: " + m_name + ": " + offset + warning.what + "\n";
          emit(true, line);
        });
    const bool readError = std::ferror(file) != 0;
    const int error = errno;
    const long end = std::ftell(file);
    if (end > lastPosition)
      m_progress.bytes.fetch_add(static_cast<std::uint64_t>(end - lastPosition));
    m_progress.records.fetch_add(sinceLook);
    if (file != stdin) std::fclose(file);
    if (!out.empty()) emit(false, out);
    if (readError) {
      std::string line = "msgtool: " + m_name + ": " + std::strerror(error) + "\n";
      emit(true, line);
      damaged = true;
    }
    (void)totals;
    return !damaged;
  }

 private:
  std::string m_path, m_name;
  RecordWriter m_writer;
  EventTexts::Formatting m_formatting;
  const Filters& m_filters;
  EventTexts& m_texts;
  Workspace& m_workspace;
  Progress& m_progress;
  EventTexts::Text m_text;
};

// The progress line on standard error, when it is a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(const Progress& progress)
      : m_progress(progress),
        m_enabled(::isatty(STDERR_FILENO) == 1),
        m_start(std::chrono::steady_clock::now()),
        m_next(m_start + kProgressAfter) {}
  ~ProgressLine() { Clear(); }

  void Tick() {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next) return;
    m_next = now + kProgressEvery;
    char line[160];
    const double mb = static_cast<double>(m_progress.bytes.load()) / 1e6;
    int n = std::snprintf(line, sizeof line, "\rmsgtool: evtx: %llu of %llu logs, %.0f MB",
                          static_cast<unsigned long long>(m_progress.logsDone.load()),
                          static_cast<unsigned long long>(m_progress.logs), mb);
    if (m_progress.totalBytes)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " of %.0f MB",
                         static_cast<double>(m_progress.totalBytes) / 1e6);
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %llu records ",
                  static_cast<unsigned long long>(m_progress.records.load()));
    std::fputs(line, stderr);
    m_shown = true;
  }

  // Takes the line away (before a warning, and at the end).
  void Clear() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    m_shown = false;
  }

 private:
  const Progress& m_progress;
  bool m_enabled, m_shown = false;
  std::chrono::steady_clock::time_point m_start, m_next;
};

void Warn(ProgressLine& line, const std::string& text) {
  line.Clear();
  std::fputs(text.c_str(), stderr);
}

// One log's pieces on their way to the writer (--jobs).
struct Slot {
  std::deque<Piece> pieces;
  std::size_t bytes = 0;
  bool done = false, clean = true;
};

int Evtx(const EvtxOptions& options) {
  std::vector<std::string> inputs = options.logs;
  for (const std::string* extra : {&options.module, &options.registry}) {
    if (!extra->empty()) inputs.push_back(*extra);
  }
  RequireOneStandardInput(inputs);
  static const std::pair<const char*, OutputFormat> kFormats[] = {
      {"text", OutputFormat::kText}, {"json", OutputFormat::kJson}, {"xml", OutputFormat::kXml}};
  OutputFormat format = OutputFormat::kText;
  for (const auto& [name, value] : kFormats) {
    if (options.format == name) format = value;
  }
  const Filters filters = MakeFilters(options);
  const EventTexts::Formatting formatting = RecordWriter::FormattingFor(format, options);
  Progress progress;
  progress.logs = options.logs.size();
  for (const std::string& log : options.logs) {
    if (log == "-") continue;
    struct stat info {};
    if (::stat(log.c_str(), &info) != 0) throw ToolError(log, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw ToolError(log, std::strerror(EISDIR));
    if (S_ISREG(info.st_mode)) progress.totalBytes += static_cast<std::uint64_t>(info.st_size);
  }
  const SourceSetup setup = MakeSourceSetup(options);
  OutputFile sink(options.output, inputs);
  ProgressLine line(progress);
  if (format == OutputFormat::kXml)
    sink.Write("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<Events>\n");

  bool clean = true;
  std::uint64_t selected = 0;
  const std::size_t jobs = std::min<std::size_t>(options.jobs, options.logs.size());
  if (jobs <= 1) {
    Workspace workspace(setup);
    for (const std::string& log : options.logs) {
      LogReader reader(log, format, formatting, filters, workspace, progress);
      clean &= reader.Run(
          [&](bool warning, std::string& text) {
            line.Tick();
            if (warning) {
              Warn(line, text);
            } else {
              sink.Write(text);
            }
            text.clear();
          },
          selected);
      ++progress.logsDone;
    }
  } else {
    std::vector<Slot> slots(options.logs.size());
    std::mutex mutex;
    std::condition_variable ready, room;
    std::atomic<std::size_t> next{0};
    std::size_t head = 0;  // the log whose output is being written
    std::atomic<std::uint64_t> selectedAll{0};
    std::exception_ptr failure;
    bool abandoned = false;  // nothing more is written: the readers run out
    std::vector<std::string> spare;
    auto work = [&] {
      try {
        Workspace workspace(setup);
        for (std::size_t i; (i = next++) < options.logs.size();) {
          LogReader reader(options.logs[i], format, formatting, filters, workspace, progress);
          std::uint64_t count = 0;
          const bool ok = reader.Run(
              [&](bool warning, std::string& text) {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock,
                          [&] { return abandoned || i == head || slots[i].bytes < kQueuedBytes; });
                if (abandoned) {
                  text.clear();
                  return;
                }
                Piece piece{warning, {}};
                if (!spare.empty()) {
                  piece.text = std::move(spare.back());
                  spare.pop_back();
                }
                std::swap(piece.text, text);
                slots[i].bytes += piece.text.size();
                slots[i].pieces.push_back(std::move(piece));
                ready.notify_all();
              },
              count);
          selectedAll += count;
          std::lock_guard<std::mutex> lock(mutex);
          slots[i].done = true;
          slots[i].clean = ok;
          ++progress.logsDone;
          ready.notify_all();
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        ready.notify_all();
      }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < jobs; ++t) threads.emplace_back(work);
    std::exception_ptr writeFailure;
    try {
      std::unique_lock<std::mutex> lock(mutex);
      while (head < slots.size() && !failure) {
        Slot& slot = slots[head];
        if (slot.pieces.empty()) {
          if (slot.done) {
            clean &= slot.clean;
            ++head;
            room.notify_all();
            continue;
          }
          ready.wait_for(lock, kProgressEvery);
          lock.unlock();
          line.Tick();
          lock.lock();
          continue;
        }
        Piece piece = std::move(slot.pieces.front());
        slot.pieces.pop_front();
        slot.bytes -= piece.text.size();
        room.notify_all();
        lock.unlock();
        line.Tick();
        if (piece.warning) {
          Warn(line, piece.text);
        } else {
          sink.Write(piece.text);
        }
        piece.text.clear();
        lock.lock();
        // Written buffers go back to the readers, their memory kept.
        if (spare.size() < kSpareBuffers) spare.push_back(std::move(piece.text));
      }
    } catch (...) {
      writeFailure = std::current_exception();
    }
    if (writeFailure || failure) {
      // Let the readers run out: nothing more is written.
      std::lock_guard<std::mutex> lock(mutex);
      abandoned = true;
      next = options.logs.size();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      room.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    if (writeFailure) std::rethrow_exception(writeFailure);
    if (failure) std::rethrow_exception(failure);
    selected = selectedAll;
  }
  if (format == OutputFormat::kXml) sink.Write("</Events>\n");
  line.Clear();
  sink.Commit();
  if (!clean) return kExitError;
  return selected ? kExitOk : kExitNotFound;
}

}  // namespace

void RegisterEvtxCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<EvtxOptions>();
  CLI::App* command = app.add_subcommand(
      "evtx",
      "Windows event logs (.evtx) read off Windows: every record (number, time written, level, "
      "computer, log, source, event id and qualifiers, insertion strings) with the text its "
      "source's message file gives for it, rendered as FormatMessageW renders it, or why there "
      "is none. Damaged parts of a log are reported on standard error and skipped");
  command->add_option("LOG", options->logs, "Event logs (.evtx); - reads standard input")
      ->required();
  command
      ->add_option("--module", options->module,
                   "A module whose registration script names event sources: it renders the "
                   "events of those sources (for Messages.dll: the twenty sources of the log "
                   "VTRA)")
      ->option_text("FILE");
  command
      ->add_option("--source", options->sources,
                   "Render the events of source NAME with the message file FILE (any log; "
                   "repeatable; before --module and --registry)")
      ->allow_extra_args(false)
      ->option_text("NAME=FILE");
  command
      ->add_option("--registry", options->registry,
                   "A reg export of a machine's HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
                   "Eventlog key (UTF-16 or REGEDIT4): each source's EventMessageFile (files "
                   "separated by ;, tried in order) and ParameterMessageFile, found under --root")
      ->option_text("FILE.reg");
  command
      ->add_option("--root", options->root,
                   "The directory that stands for the Windows volume (C:) of --registry; "
                   "%SystemRoot% and %windir% are C:\\Windows, %ProgramFiles% C:\\Program Files, "
                   "%ProgramData% C:\\ProgramData; names are matched ignoring case")
      ->option_text("DIR");
  command
      ->add_option("--parameter-file", options->parameterFiles,
                   "Parameter message file of the sources that name none: an insertion string's "
                   "%%N becomes its message N (repeatable, tried in order)")
      ->allow_extra_args(false)
      ->option_text("FILE");
  command
      ->add_option("--only-source", options->onlySources,
                   "Only the records of this source (or provider), ignoring case; repeatable")
      ->allow_extra_args(false)
      ->option_text("NAME");
  command
      ->add_option("--only-id", options->onlyIds,
                   "Only the records with this event id (up to 0xFFFF) or message identifier "
                   "((qualifiers << 16) | id, e.g. 0xC0000FA0); repeatable")
      ->allow_extra_args(false)
      ->option_text("ID");
  command
      ->add_option("--only-level", options->onlyLevels,
                   "Only the records of this level: critical, error, warning, information (0 "
                   "or 4), verbose, or a number; repeatable")
      ->allow_extra_args(false)
      ->option_text("LEVEL");
  command
      ->add_option("-f,--format", options->format,
                   "text (default, as an event viewer shows records), json (one JSON line per "
                   "record: render's id and text or error, with the record's fields) or xml "
                   "(the event XML with its RenderingInfo, in an Events element)")
      ->check(CLI::IsMember({"text", "json", "xml"}));
  command
      ->add_option("-j,--jobs", options->jobs,
                   "Read up to N logs at once (output in the order of the logs)")
      ->check(CLI::Range(1u, 256u))
      ->option_text("N");
  AddFormatOptions(command, options->maxWidth, options->ignoreInserts, options->pointerBits);
  AddLanguageOption(command, options->language, LanguageDefault::kPlatformChoice);
  AddOutputOption(command, options->output);
  command->callback([options, &run] { run = [options] { return Evtx(*options); }; });
}

}  // namespace msgtool
