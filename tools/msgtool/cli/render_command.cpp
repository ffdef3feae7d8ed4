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
#include <unordered_map>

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
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class Renderer {
 public:
  Renderer(const Catalog& catalog, int language, const FormatOptions& options)
      : m_options(options), m_language(language) {
    const LanguageChoice choice = ChooseLanguage(language);
    const bool plain = options.maxWidth == 0 && options.inserts == InsertMode::kReplace;
    for (const Message& m : catalog.messages) {
      if (!m_index.count(m.id)) {
        if (const Message* pick = catalog.Find(m.id, choice)) {
          m_index.emplace(m.id, Entry{pick, plain ? JsonTemplate::Of(pick->text) : std::nullopt});
        }
      }
    }
  }

  // Renders one input line into `out`.
  void Line(std::string_view line, std::size_t number, std::string& out) {
    // simdjson reads up to SIMDJSON_PADDING bytes past the line.
    if (m_padded.size() < line.size() + simdjson::SIMDJSON_PADDING)
      m_padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(m_padded.data(), line.data(), line.size());
    m_error.clear();
    std::optional<std::uint32_t> id;
    if (!Parse(line.size(), id)) return Error(number, id, out);
    auto it = m_index.find(*id);
    if (it == m_index.end()) {
      m_error = NoMessage(*id, m_language);
      return Error(number, id, out);
    }
    out.append("{\"id\":\"").append(HexId(*id)).append("\",\"text\":");
    const Entry& entry = it->second;
    if (!entry.json || !entry.json->Append(m_args, out)) {
      if (!FormatMessageText(entry.message->text, m_args, m_options, m_text, m_error)) {
        out.resize(out.rfind("{\"id\""));
        return Error(number, id, out);
      }
      AppendJsonString(out, m_text);
    }
    out.append("}\n");
  }

 private:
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

  // A message and, for the default options, its text prepared for JSON.
  struct Entry {
    const Message* message;
    std::optional<JsonTemplate> json;
  };
  FormatOptions m_options;
  int m_language;  // --lang, -1 when not given
  std::unordered_map<std::uint32_t, Entry> m_index;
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
  std::string pending, out;
  std::vector<char> chunk(std::size_t{1} << 20);
  std::size_t lineNumber = 0;
  auto lines = [&](bool atEnd) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = pending.find('\n', start);
      if (end == std::string::npos) {
        if (!atEnd || start == pending.size()) break;
        end = pending.size();
      }
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lineNumber;
      if (line.find_first_not_of(" \t") != std::string_view::npos)
        renderer.Line(line, lineNumber, out);
      if (out.size() >= kFlushBytes) {
        sink.Write(out);
        out.clear();
      }
      start = end + 1;
      if (start > pending.size()) break;
    }
    pending.erase(0, std::min(start, pending.size()));
    if (pending.size() > kMaxLineBytes)
      throw ToolError(in.Name(), "line " + std::to_string(lineNumber + 1) + " longer than 64 MB");
  };
  while (std::size_t got = in.Read(chunk.data(), chunk.size())) {
    pending.append(chunk.data(), got);
    lines(false);
  }
  lines(true);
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
