// msgtool render FILE [--input FILE] [--max-width N] [--ignore-inserts]
//                [--lang N|NAME] [--output FILE]
//
// JSON lines in, JSON lines out, in input order:
//   {"id": 3221229472 | "0xC0000FA0", "strings": ["...", ...]}
//   {"event_id": 4000, "qualifiers": 49152, "strings": [...]}
// gives {"id": "0xC0000FA0", "text": "..."}, or for a line that cannot be
// rendered {"line": N, "id": "0x...", "error": "..."} ("id" when known).
#include <simdjson.h>

#include <cstring>
#include <unordered_set>

#include "platform/utf8.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/json_template.h"
#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

namespace {

struct RenderOptions {
  std::string file, input, output;
  unsigned maxWidth = 0;
  bool ignoreInserts = false;
  int language = -1;
  unsigned pointerBits = 0;
};

constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
// What ends an output line after its text.
constexpr std::string_view kLineEnd = "}\n";

// The common shape of an event line, read without the general JSON reader:
//   {"id": "0x..." or a number, "strings": [...]}
// the two members in either order, once each ("strings" may be absent),
// whose strings are ASCII as the output writes them (ReadStringAsWritten)
// and whose numbers are integers as the output writes them (no sign but a
// minus, no leading zero, not -0, at most 18 digits, so that they fit in 64
// bits). Any other line, valid or not, is left to simdjson, which decides
// for all of them: this reader only takes the lines whose meaning is beyond
// doubt.
class QuickEvent {
 public:
  // Whether `line` has that shape; Id() and Arguments() then say what it
  // holds (the arguments are views into `line`).
  bool Read(std::string_view line) {
    m_line = line;
    m_at = 0;
    m_args.clear();
    bool haveId = false, haveStrings = false;
    if (!Expect('{')) return false;
    do {
      SkipSpace();
      if (Take(R"("id")") && !haveId && Expect(':')) {
        haveId = ReadId();
        if (!haveId) return false;
      } else if (Take(R"("strings")") && !haveStrings && Expect(':')) {
        haveStrings = ReadStrings();
        if (!haveStrings) return false;
      } else {
        return false;
      }
    } while (Expect(','));
    if (!Expect('}')) return false;
    SkipSpace();
    return haveId && m_at == m_line.size();
  }

  std::uint32_t Id() const { return m_id; }
  const std::vector<JsonTemplate::EscapedArgument>& Arguments() const { return m_args; }

 private:
  void SkipSpace() {
    while (m_at < m_line.size() && (m_line[m_at] == ' ' || m_line[m_at] == '\t' ||
                                    m_line[m_at] == '\r' || m_line[m_at] == '\n'))
      ++m_at;
  }
  // `text` where the reader stands.
  bool Take(std::string_view text) {
    if (m_line.compare(m_at, text.size(), text) != 0) return false;
    m_at += text.size();
    return true;
  }
  // The character `c` after optional white space.
  bool Expect(char c) {
    SkipSpace();
    if (m_at == m_line.size() || m_line[m_at] != c) return false;
    ++m_at;
    return true;
  }
  // Digits as the output writes an integer: 0, or 1 to `max` digits without
  // a leading zero.
  std::string_view Digits(std::size_t max) {
    const std::size_t start = m_at;
    while (m_at < m_line.size() && m_line[m_at] >= '0' && m_line[m_at] <= '9') ++m_at;
    const std::string_view digits = m_line.substr(start, m_at - start);
    if (digits.empty() || digits.size() > max || (digits.size() > 1 && digits[0] == '0')) return {};
    return digits;
  }
  bool ReadId() {
    std::string_view text;
    std::size_t units;
    SkipSpace();
    if (ReadStringAsWritten(m_line, m_at, text, units)) {
      if (units != text.size()) return false;  // escapes: simdjson's
      const std::optional<std::uint32_t> id = ParseMessageId(text);
      if (id) m_id = *id;
      return id.has_value();
    }
    const std::string_view digits = Digits(10);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFu) return false;
    m_id = static_cast<std::uint32_t>(value);
    return true;
  }
  bool ReadStrings() {
    if (!Expect('[')) return false;
    SkipSpace();
    if (m_at < m_line.size() && m_line[m_at] == ']') {
      ++m_at;
      return true;
    }
    do {
      SkipSpace();
      JsonTemplate::EscapedArgument arg;
      if (!ReadStringAsWritten(m_line, m_at, arg.json, arg.units)) {
        const std::size_t start = m_at;
        if (m_at < m_line.size() && m_line[m_at] == '-') ++m_at;
        const std::string_view digits = Digits(18);
        if (digits.empty() || (digits == "0" && m_at - start == 2)) return false;  // -0, written 0
        arg.json = m_line.substr(start, m_at - start);
        arg.units = arg.json.size();
      }
      m_args.push_back(arg);
    } while (Expect(','));
    return Expect(']');
  }

  std::string_view m_line;
  std::size_t m_at = 0;
  std::uint32_t m_id = 0;
  std::vector<JsonTemplate::EscapedArgument> m_args;
};

// A message render answers with: the start of its output line and, for the
// default options, the whole line prepared (its text as JSON in that frame).
struct Entry {
  std::uint32_t id = 0;
  const Message* message = nullptr;
  std::optional<JsonTemplate> json;
  std::string head;  // {"id":"0x...","text":
};

// Entries by identifier: open addressing over a power of two of slots, at
// most half of them used, so that a lookup is a multiplication and a probe
// or two.
class EntryIndex {
 public:
  // `entries` with distinct identifiers.
  explicit EntryIndex(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * m_entries.size()) ++bits;
    m_shift = 64 - bits;
    m_slots.assign(std::size_t{1} << bits, Slot{});
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      std::size_t at = Home(m_entries[i].id);
      while (m_slots[at].entry != kEmpty) at = Next(at);
      m_slots[at] = {m_entries[i].id, static_cast<std::uint32_t>(i)};
    }
  }

  const Entry* Find(std::uint32_t id) const {
    for (std::size_t at = Home(id);; at = Next(at)) {
      const Slot& slot = m_slots[at];
      if (slot.entry == kEmpty) return nullptr;
      if (slot.id == id) return &m_entries[slot.entry];
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t id = 0, entry = kEmpty;
  };
  std::size_t Home(std::uint32_t id) const {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15u) >> m_shift);
  }
  std::size_t Next(std::size_t at) const { return (at + 1) & (m_slots.size() - 1); }

  std::vector<Entry> m_entries;
  std::vector<Slot> m_slots;
  unsigned m_shift = 63;
};

class Renderer {
 public:
  Renderer(const Catalog& catalog, int language, const FormatOptions& options)
      : m_options(options), m_language(language), m_index(Entries(catalog, language, options)) {}

  // Renders one input line into `out`.
  void Line(std::string_view line, std::size_t number, std::string& out) {
    if (m_quick.Read(line) && AppendQuick(out)) return;
    // simdjson reads up to SIMDJSON_PADDING bytes past the line.
    if (m_padded.size() < line.size() + simdjson::SIMDJSON_PADDING)
      m_padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(m_padded.data(), line.data(), line.size());
    m_error.clear();
    std::optional<std::uint32_t> id;
    if (!Parse(line.size(), id)) return Error(number, id, out);
    const Entry* entry = m_index.Find(*id);
    if (!entry) {
      m_error = NoMessage(*id, m_language);
      return Error(number, id, out);
    }
    if (entry->json && entry->json->Append(m_args, out)) return;
    if (!FormatMessageText(entry->message->text, m_args, m_options, m_text, m_error))
      return Error(number, id, out);
    out += entry->head;
    AppendJsonString(out, m_text);
    out += kLineEnd;
  }

 private:
  // The line read by QuickEvent, when its message has a template that
  // takes its arguments; false, with nothing appended, otherwise.
  bool AppendQuick(std::string& out) {
    const Entry* entry = m_index.Find(m_quick.Id());
    return entry && entry->json && entry->json->Append(m_quick.Arguments(), out);
  }

  bool Fail(const char* what) {
    m_error = what;
    return false;
  }

  bool Parse(std::size_t length, std::optional<std::uint32_t>& id) {
    using namespace simdjson;
    m_argCount = 0;
    dom::element document;
    if (m_parser.parse(m_padded.data(), length, false).get(document)) return Fail("not JSON");
    dom::object object;
    if (document.get_object().get(object)) return Fail("not a JSON object");
    std::optional<std::uint64_t> eventId, qualifiers;
    for (dom::key_value_pair field : object) {
      if (field.key == "id") {
        std::string_view text;
        std::uint64_t number;
        if (!field.value.get_string().get(text)) {
          if (!(id = ParseMessageId(text))) return Fail("\"id\" is not a message identifier");
        } else if (!field.value.get_uint64().get(number) && number <= 0xFFFFFFFFu) {
          id = static_cast<std::uint32_t>(number);
        } else {
          return Fail("\"id\" is not a message identifier");
        }
      } else if (field.key == "event_id" || field.key == "qualifiers") {
        std::uint64_t number;
        if (field.value.get_uint64().get(number))
          return Fail("\"event_id\" or \"qualifiers\" is not a number");
        (field.key == "event_id" ? eventId : qualifiers) = number;
      } else if (field.key == "strings") {
        dom::array array;
        if (field.value.get_array().get(array)) return Fail("\"strings\" is not an array");
        for (dom::element element : array) {
          if (m_argCount == m_args.size()) m_args.emplace_back();
          std::u16string& arg = m_args[m_argCount++];
          std::string_view text;
          if (element.is_number()) {
            m_number.clear();
            if (element.is_int64()) {
              m_number = std::to_string(element.get_int64().value_unsafe());
            } else if (element.is_uint64()) {
              m_number = std::to_string(element.get_uint64().value_unsafe());
            } else {
              return Fail("\"strings\" holds a number that is not an integer");
            }
            text = m_number;
          } else if (element.get_string().get(text)) {
            return Fail("\"strings\" holds something that is neither a string nor a number");
          }
          if (!platform::Utf8ToUtf16(text, arg)) return Fail("a string is not UTF-8");
        }
      }
    }
    if (eventId) {
      if (id) return Fail("both \"id\" and \"event_id\"");
      if (qualifiers) {
        if (*eventId > 0xFFFF || *qualifiers > 0xFFFF)
          return Fail("\"event_id\" and \"qualifiers\" must each fit in 16 bits");
        id = static_cast<std::uint32_t>((*qualifiers << 16) | *eventId);
      } else if (*eventId > 0xFFFFFFFFu) {
        return Fail("\"event_id\" is not a message identifier");
      } else {
        id = static_cast<std::uint32_t>(*eventId);
      }
    }
    if (!id) return Fail("no \"id\" or \"event_id\"");
    m_args.resize(m_argCount);
    return true;
  }

  void Error(std::size_t number, std::optional<std::uint32_t> id, std::string& out) {
    out += "{\"line\":" + std::to_string(number);
    if (id) out += ",\"id\":\"" + HexId(*id) + "\"";
    out += ",\"error\":";
    AppendJsonString(out, std::string_view(m_error));
    out += "}\n";
  }

  // The messages in the language of --lang, or as the platform picks one.
  static std::vector<Entry> Entries(const Catalog& catalog, int language,
                                    const FormatOptions& options) {
    const LanguageChoice choice = ChooseLanguage(language);
    const bool plain = options.maxWidth == 0 && options.inserts == InsertMode::kReplace;
    std::vector<Entry> entries;
    std::unordered_set<std::uint32_t> seen;
    for (const Message& m : catalog.messages) {
      if (!seen.insert(m.id).second) continue;
      if (const Message* pick = catalog.Find(m.id, choice)) {
        std::string head = "{\"id\":\"" + HexId(m.id) + "\",\"text\":";
        std::optional<JsonTemplate> json;
        if (plain) json = JsonTemplate::Of(pick->text, head, kLineEnd);
        entries.push_back({m.id, pick, std::move(json), std::move(head)});
      }
    }
    return entries;
  }

  FormatOptions m_options;
  int m_language;  // --lang, -1 when not given
  EntryIndex m_index;
  QuickEvent m_quick;
  simdjson::dom::parser m_parser;
  std::string m_padded;
  std::vector<std::u16string> m_args;
  std::size_t m_argCount = 0;
  std::u16string m_text;
  std::string m_error, m_number;
};

int Render(const RenderOptions& options) {
  const std::string events = options.input.empty() ? "-" : options.input;
  RequireOneStandardInput({options.file, events});
  OutputFile sink(options.output, {options.file, events});
  Catalog catalog = LoadCatalogOrFail(options.file);
  RequireLanguage(catalog, options.file, options.language);
  Renderer renderer(
      catalog, options.language,
      MakeFormatOptions(catalog, options.maxWidth, options.ignoreInserts, options.pointerBits));
  InputStream in(events);
  LineReader lines(in);
  std::string out;
  std::string_view line;
  while (lines.Next(line)) {
    if (line.find_first_not_of(" \t") != std::string_view::npos)
      renderer.Line(line, lines.Count(), out);
    if (out.size() >= kFlushBytes) {
      sink.Write(out);
      out.clear();
    }
  }
  sink.Write(out);
  sink.Commit();
  return kExitOk;
}

}  // namespace

void RegisterRenderCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = app.add_subcommand(
      "render",
      "Batch rendering for pipelines: JSON lines in ({\"id\": 3221229472 or \"0xC0000FA0\", "
      "\"strings\": [...]}, or \"event_id\" and \"qualifiers\" as the event log stores them), "
      "one JSON line out per event ({\"id\", \"text\"}, or {\"line\", \"id\", \"error\"}), in "
      "input order");
  AddModuleArgument(command, options->file);
  command
      ->add_option("-i,--input", options->input,
                   "Read events from FILE, not standard input (- is standard input)")
      ->option_text("FILE");
  AddFormatOptions(command, options->maxWidth, options->ignoreInserts, options->pointerBits);
  AddLanguageOption(command, options->language, LanguageDefault::kPlatformChoice);
  AddOutputOption(command, options->output);
  command->callback([options, &run] { run = [options] { return Render(*options); }; });
}

}  // namespace msgtool
