// `msgtool render`'s work on one line (event_line.h): QuickEvent, the reader
// of the common line shape without a general JSON reader; JsonEvent, simdjson's
// reading of every other line; and EventRenderer, which answers each event
// with its text or an error line, through a prepared template per message
// where the options allow.

#include "tools/msgtool/core/event_line.h"

#include <cstring>
#include <unordered_set>

#include "common/utf8.h"
#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

namespace {

// What ends an output line after its text.
constexpr std::string_view kLineEnd = "}\n";

}  // namespace

// QuickEvent

bool QuickEvent::Read(std::string_view line) {
  m_line = line;
  m_at = 0;
  m_args.clear();
  bool haveId = false, haveStrings = false;
  if (!Expect('{')) return false;
  do {
    SkipSpace();
    // A name is taken only where it may stand, and then must be followed by
    // its value: a name that falls through would let the next test read on
    // from behind it.
    if (!haveId && Take(R"("id")")) {
      if (!Expect(':') || !ReadId()) return false;
      haveId = true;
    } else if (!haveStrings && Take(R"("strings")")) {
      if (!Expect(':') || !ReadStrings()) return false;
      haveStrings = true;
    } else {
      return false;
    }
  } while (Expect(','));
  if (!Expect('}')) return false;
  SkipSpace();
  return haveId && m_at == m_line.size();
}

void QuickEvent::SkipSpace() {
  while (m_at < m_line.size() && (m_line[m_at] == ' ' || m_line[m_at] == '\t' ||
                                  m_line[m_at] == '\r' || m_line[m_at] == '\n'))
    ++m_at;
}

// `text` where the reader stands.
bool QuickEvent::Take(std::string_view text) {
  if (m_line.compare(m_at, text.size(), text) != 0) return false;
  m_at += text.size();
  return true;
}

// The character `c` after optional white space.
bool QuickEvent::Expect(char c) {
  SkipSpace();
  if (m_at == m_line.size() || m_line[m_at] != c) return false;
  ++m_at;
  return true;
}

// Digits as the output writes an integer: 0, or 1 to `max` digits without
// a leading zero.
std::string_view QuickEvent::Digits(std::size_t max) {
  const std::size_t start = m_at;
  while (m_at < m_line.size() && m_line[m_at] >= '0' && m_line[m_at] <= '9') ++m_at;
  const std::string_view digits = m_line.substr(start, m_at - start);
  if (digits.empty() || digits.size() > max || (digits.size() > 1 && digits[0] == '0')) return {};
  return digits;
}

bool QuickEvent::ReadId() {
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

bool QuickEvent::ReadStrings() {
  if (!Expect('[')) return false;
  SkipSpace();
  if (m_at < m_line.size() && m_line[m_at] == ']') {
    ++m_at;
    return true;
  }
  while (true) {
    PreparedMessage::EscapedArgument& arg = m_args.emplace_back();
    if (!ReadStringAsWritten(m_line, m_at, arg.json, arg.units)) {
      const std::size_t start = m_at;
      if (m_at < m_line.size() && m_line[m_at] == '-') ++m_at;
      const std::string_view digits = Digits(18);
      if (digits.empty() || (digits == "0" && m_at - start == 2)) return false;  // -0, written 0
      arg.json = m_line.substr(start, m_at - start);
      arg.units = arg.json.size();
    }
    // A comma and the next item, or the end of the array.
    SkipSpace();
    if (m_at == m_line.size()) return false;
    const char next = m_line[m_at++];
    if (next == ']') return true;
    if (next != ',') return false;
    SkipSpace();
  }
}

// JsonEvent

bool JsonEvent::Read(std::string_view line) {
  // simdjson reads up to SIMDJSON_PADDING bytes past the line.
  if (m_padded.size() < line.size() + simdjson::SIMDJSON_PADDING)
    m_padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(m_padded.data(), line.data(), line.size());
  m_error.clear();
  m_id.reset();
  return Parse(line.size());
}

bool JsonEvent::Fail(const char* what) {
  m_error = what;
  return false;
}

bool JsonEvent::Parse(std::size_t length) {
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
        if (!(m_id = ParseMessageId(text))) return Fail("\"id\" is not a message identifier");
      } else if (!field.value.get_uint64().get(number) && number <= 0xFFFFFFFFu) {
        m_id = static_cast<std::uint32_t>(number);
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
        if (!common::Utf8ToUtf16(text, arg)) return Fail("a string is not UTF-8");
      }
    }
  }
  if (eventId) {
    if (m_id) return Fail("both \"id\" and \"event_id\"");
    if (qualifiers) {
      if (*eventId > 0xFFFF || *qualifiers > 0xFFFF)
        return Fail("\"event_id\" and \"qualifiers\" must each fit in 16 bits");
      m_id = static_cast<std::uint32_t>((*qualifiers << 16) | *eventId);
    } else if (*eventId > 0xFFFFFFFFu) {
      return Fail("\"event_id\" is not a message identifier");
    } else {
      m_id = static_cast<std::uint32_t>(*eventId);
    }
  }
  if (!m_id) return Fail("no \"id\" or \"event_id\"");
  m_args.resize(m_argCount);
  return true;
}

// EventRenderer

// A message render answers with: the start of its output line and, where
// its text has a prepared form, the whole line prepared (its text as a JSON
// string in that frame).
struct EventRenderer::Entry {
  std::uint32_t id = 0;
  const Message* message = nullptr;
  std::optional<PreparedMessage> line;
  std::string head;  // {"id":"0x...","text":
};

// Entries by identifier: open addressing over a power of two of cells (an
// identifier and its entry), at most half of them used, so that a lookup is
// a multiplication and a probe or two.
class EventRenderer::EntryIndex {
 public:
  // `entries` with distinct identifiers.
  explicit EntryIndex(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * m_entries.size()) ++bits;
    m_shift = 64 - bits;
    m_cells.assign(std::size_t{1} << bits, IdCell{});
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      std::size_t at = Home(m_entries[i].id);
      while (m_cells[at].entry != kEmpty) at = Next(at);
      m_cells[at] = {m_entries[i].id, static_cast<std::uint32_t>(i)};
    }
  }

  // The messages of `catalog` in the language of `choice`.
  static std::vector<Entry> Entries(const Catalog& catalog, const LanguageChoice& choice,
                                    PreparedMessages& prepared) {
    std::vector<Entry> entries;
    std::unordered_set<std::uint32_t> seen;
    for (const Message& m : catalog.messages) {
      if (!seen.insert(m.id).second) continue;
      if (const Message* pick = catalog.Find(m.id, choice)) {
        std::string head = "{\"id\":\"" + HexId(m.id) + "\",\"text\":";
        std::optional<PreparedMessage> line;
        if (const PreparedMessage* text = prepared.Find(*pick)) line = text->Framed(head, kLineEnd);
        entries.push_back({m.id, pick, std::move(line), std::move(head)});
      }
    }
    return entries;
  }

  const Entry* Find(std::uint32_t id) const {
    for (std::size_t at = Home(id);; at = Next(at)) {
      const IdCell& cell = m_cells[at];
      if (cell.entry == kEmpty) return nullptr;
      if (cell.id == id) return &m_entries[cell.entry];
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct IdCell {
    std::uint32_t id = 0, entry = kEmpty;
  };
  std::size_t Home(std::uint32_t id) const {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15u) >> m_shift);
  }
  std::size_t Next(std::size_t at) const { return (at + 1) & (m_cells.size() - 1); }

  std::vector<Entry> m_entries;
  std::vector<IdCell> m_cells;
  unsigned m_shift = 63;
};

EventRenderer::EventRenderer(const Catalog& catalog, const LanguageChoice& choice, int language,
                             const FormatOptions& options, LineReading reading)
    : m_options(options),
      m_prepared(TextEncoding::kJson, options),
      m_language(language),
      m_reading(reading),
      m_index(std::make_unique<EntryIndex>(EntryIndex::Entries(catalog, choice, m_prepared))) {}

EventRenderer::~EventRenderer() = default;

void EventRenderer::Line(std::string_view line, std::size_t number, std::string& out) {
  if (m_reading == LineReading::kQuickFirst && m_quick.Read(line) && AppendQuick(out)) return;
  if (!m_json.Read(line)) return Error(number, m_json.Id(), m_json.Error(), out);
  const std::uint32_t id = *m_json.Id();
  const Entry* entry = m_index->Find(id);
  if (!entry) return Error(number, id, NoMessage(id, m_language), out);
  const std::vector<std::u16string>& args = m_json.Arguments();
  if (entry->line && entry->line->Append(args, out)) return;
  // The formatter decides.
  const std::size_t start = out.size();
  out += entry->head;
  m_error.clear();
  if (!PreparedMessage::AppendMessage(*entry->message, nullptr, args, m_options,
                                      TextEncoding::kJson, m_text, out, m_error)) {
    out.resize(start);
    return Error(number, id, m_error, out);
  }
  out += kLineEnd;
}

// The line read by QuickEvent, when its message has a prepared form that
// takes its arguments; false, with nothing appended, otherwise.
bool EventRenderer::AppendQuick(std::string& out) {
  const Entry* entry = m_index->Find(m_quick.Id());
  return entry && entry->line && entry->line->Append(m_quick.Arguments(), out);
}

void EventRenderer::Error(std::size_t number, std::optional<std::uint32_t> id,
                          std::string_view what, std::string& out) {
  out += "{\"line\":" + std::to_string(number);
  if (id) out += ",\"id\":\"" + HexId(*id) + "\"";
  out += ",\"error\":";
  AppendJsonString(out, what);
  out += "}\n";
}

}  // namespace msgtool
