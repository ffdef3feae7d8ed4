// The reader of registry exports (reg_export.h): the file's form told from
// its header and decoded to UTF-16, then its lines read as keys, deletions
// and values of each type, continued lines joined, and the values stored as
// the registry holds them.

#include "tools/msgtool/core/reg_export.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/case_fold.h"
#include "common/code_page_1252.h"
#include "common/utf8.h"

namespace msgtool {

namespace {

constexpr std::u16string_view kVersion5Header = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kRegedit4Header = u"REGEDIT4";
constexpr std::string_view kRegedit4Bytes = "REGEDIT4";

enum class Form { kVersion5, kRegedit4 };

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw RegExportError("line " + std::to_string(line) + ": " + what);
}

// The file as UTF-16 text, by its byte order mark or, without one, its
// header: REGEDIT4 is ANSI text, anything else is taken for UTF-8.
std::u16string Decode(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) throw RegExportError("UTF-16 text of an odd number of bytes");
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return text;
  }
  if (bytes.substr(0, kRegedit4Bytes.size()) == kRegedit4Bytes) {
    return common::TextFromCodePage1252(bytes.begin(), bytes.end());
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!common::Utf8ToUtf16(bytes, text))
    throw RegExportError("not a registry export (neither UTF-16 with a byte order mark nor UTF-8)");
  return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text after `prefix` when `text` starts with it, ignoring ASCII case.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && common::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, the whole of `text`.
std::optional<std::uint32_t> HexNumber(std::u16string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

void AppendUtf16Le(std::vector<std::uint8_t>& data, std::u16string_view text) {
  for (char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

// A quoted string starting at text[0] ('"'): its content with \\ and \"
// unescaped, and the rest of the text after the closing quote.
bool Unquote(std::u16string_view text, std::u16string& content, std::u16string_view& rest) {
  content.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == u'"') {
      rest = text.substr(i + 1);
      return true;
    }
    if (text[i] == u'\\' && i + 1 < text.size() && (text[i + 1] == u'\\' || text[i + 1] == u'"'))
      ++i;
    content += text[i];
  }
  return false;
}

class Reader {
 public:
  Reader(std::u16string text) : m_text(std::move(text)) {}

  std::vector<platform::RegistryKey> Read() {
    std::u16string_view line;
    if (!NextLine(line)) throw RegExportError("empty");
    line = Trimmed(line);
    if (line == kVersion5Header) {
      m_form = Form::kVersion5;
    } else if (line == kRegedit4Header) {
      m_form = Form::kRegedit4;
    } else {
      throw RegExportError(
          "not a registry export (no \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" "
          "header)");
    }
    while (NextLine(line)) {
      line = Trimmed(line);
      if (line.empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        KeyLine(line);
      } else if (line.front() == u'"' || line.front() == u'@') {
        ValueLine(line);
      } else {
        Fail(m_line, "neither a key, a value nor a comment");
      }
    }
    return Result();
  }

 private:
  bool NextLine(std::u16string_view& line) {
    if (m_position >= m_text.size()) return false;
    std::size_t end = m_text.find(u'\n', m_position);
    if (end == std::u16string::npos) end = m_text.size();
    line = std::u16string_view(m_text).substr(m_position, end - m_position);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    m_position = end + 1;
    ++m_line;
    return true;
  }

  static std::u16string Folded(std::u16string_view path) {
    std::u16string folded(path);
    for (char16_t& c : folded) c = common::FoldCase(c);
    return folded;
  }

  void KeyLine(std::u16string_view line) {
    std::size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos) Fail(m_line, "a key without its closing ]");
    std::u16string_view path = line.substr(1, close - 1);
    const bool remove = !path.empty() && path.front() == u'-';
    if (remove) path.remove_prefix(1);
    if (path.empty()) Fail(m_line, "a key without a name");
    m_current = kNone;
    std::u16string folded = Folded(path);
    if (remove) return DeleteKey(folded);
    auto found = m_index.find(folded);
    if (found != m_index.end()) {
      m_current = found->second;
      return;
    }
    m_current = m_keys.size();
    m_index.emplace(std::move(folded), m_current);
    m_keys.emplace_back();
    m_keys.back().key.path = std::u16string(path);
  }

  // The key and every key below it: in the index, those whose folded path
  // is the key's or starts with it and a backslash, one range of the order
  // ('\' + 1 is ']').
  void DeleteKey(const std::u16string& folded) {
    auto gone = [&](auto at) {
      m_keys[at->second].deleted = true;
      return m_index.erase(at);
    };
    if (auto same = m_index.find(folded); same != m_index.end()) gone(same);
    std::u16string below = folded + u'\\';
    auto end = m_index.lower_bound(folded + u']');
    for (auto at = m_index.lower_bound(below); at != end;) at = gone(at);
  }

  void ValueLine(std::u16string_view line) {
    const std::size_t first = m_line;
    if (m_current == kNone) Fail(first, "a value outside a key");
    platform::RegistryValue value;
    std::u16string_view rest;
    if (line.front() == u'@') {
      rest = line.substr(1);
    } else if (!Unquote(line, value.name, rest)) {
      Fail(first, "a value name without its closing quote");
    }
    rest = Trimmed(rest);
    if (rest.empty() || rest.front() != u'=') Fail(first, "'=' expected after the value's name");
    rest = Trimmed(rest.substr(1));
    Key& key = m_keys[m_current];
    std::vector<platform::RegistryValue>& values = key.key.values;
    std::u16string folded = Folded(value.name);
    auto existing = key.valueIndex.find(folded);
    if (rest == u"-") {
      if (existing != key.valueIndex.end()) {
        key.valueDeleted[existing->second] = true;
        key.valueIndex.erase(existing);
      }
      return;
    }
    Data(rest, value);
    if (existing != key.valueIndex.end()) {
      values[existing->second] = std::move(value);
    } else {
      key.valueIndex.emplace(std::move(folded), values.size());
      values.push_back(std::move(value));
      key.valueDeleted.push_back(false);
    }
  }

  // The keys not deleted, in the order the file first opened them, each
  // with its values not deleted in the order they were first set.
  std::vector<platform::RegistryKey> Result() {
    std::vector<platform::RegistryKey> keys;
    for (Key& key : m_keys) {
      if (key.deleted) continue;
      std::vector<platform::RegistryValue>& values = key.key.values;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (key.valueDeleted[i]) continue;
        if (kept != i) values[kept] = std::move(values[i]);
        ++kept;
      }
      values.resize(kept);
      keys.push_back(std::move(key.key));
    }
    return keys;
  }

  void Data(std::u16string_view rest, platform::RegistryValue& value) {
    const std::size_t first = m_line;
    if (!rest.empty() && rest.front() == u'"') {
      std::u16string text;
      std::u16string_view after;
      if (!Unquote(rest, text, after)) Fail(first, "a string without its closing quote");
      if (!Trimmed(after).empty()) Fail(first, "text after the closing quote");
      value.type = platform::REG_SZ;
      AppendUtf16Le(value.data, text);
      AppendUtf16Le(value.data, std::u16string_view(u"\0", 1));
      return;
    }
    if (StartsWithNoCase(rest, u"dword:")) {
      std::optional<std::uint32_t> number = HexNumber(Trimmed(rest.substr(6)), 8);
      if (!number) Fail(first, "dword: takes 1 to 8 hex digits");
      value.type = platform::REG_DWORD;
      for (int shift = 0; shift < 32; shift += 8)
        value.data.push_back(static_cast<std::uint8_t>(*number >> shift));
      return;
    }
    if (!StartsWithNoCase(rest, u"hex"))
      Fail(first, "a value must be a quoted string, dword:, hex:, hex(T): or -");
    rest.remove_prefix(3);
    value.type = platform::REG_BINARY;
    if (!rest.empty() && rest.front() == u'(') {
      std::size_t close = rest.find(u')');
      std::optional<std::uint32_t> type;
      if (close != std::u16string_view::npos) type = HexNumber(rest.substr(1, close - 1), 8);
      if (!type) Fail(first, "hex(T): takes a type of 1 to 8 hex digits");
      value.type = *type;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != u':') Fail(first, "':' expected after hex");
    std::u16string bytes(rest.substr(1));
    // A trailing backslash continues the list on the next line.
    while (!bytes.empty() && bytes.back() == u'\\') {
      bytes.pop_back();
      std::u16string_view next;
      if (!NextLine(next)) Fail(first, "the file ends inside a continued value");
      bytes += Trimmed(next);
    }
    HexBytes(bytes, first, value.data);
    if (m_form == Form::kRegedit4 &&
        (value.type == platform::REG_SZ || value.type == platform::REG_EXPAND_SZ ||
         value.type == platform::REG_MULTI_SZ)) {
      const std::u16string text =
          common::TextFromCodePage1252(value.data.begin(), value.data.end());
      value.data.clear();
      AppendUtf16Le(value.data, text);
    }
  }

  void HexBytes(std::u16string_view list, std::size_t line, std::vector<std::uint8_t>& data) {
    list = Trimmed(list);
    if (list.empty()) return;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t comma = list.find(u',', start);
      if (comma == std::u16string_view::npos) comma = list.size();
      std::u16string_view item = Trimmed(list.substr(start, comma - start));
      // A comma may end the list (a line broken after it, then nothing).
      if (item.empty() && comma == list.size() && start > 0) break;
      std::optional<std::uint32_t> byte = HexNumber(item, 2);
      if (!byte) Fail(line, "bytes are two hex digits each, separated by commas");
      data.push_back(static_cast<std::uint8_t>(*byte));
      start = comma + 1;
    }
  }

  // A key as the lines so far leave it. A deletion marks what it deletes,
  // so that each line costs what it names, not what the file holds: the
  // deleted are left out at the end.
  struct Key {
    platform::RegistryKey key;
    bool deleted = false;
    std::vector<bool> valueDeleted;                              // by value, in key.values' order
    std::unordered_map<std::u16string, std::size_t> valueIndex;  // folded name -> value
  };

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::u16string m_text;
  std::size_t m_position = 0, m_line = 0;
  Form m_form = Form::kVersion5;
  std::vector<Key> m_keys;
  std::map<std::u16string, std::size_t> m_index;  // folded path -> key not deleted
  std::size_t m_current = kNone;
};

}  // namespace

std::vector<platform::RegistryKey> ReadRegExport(std::string_view bytes) {
  if (bytes.empty()) throw RegExportError("empty");
  return Reader(Decode(bytes)).Read();
}

}  // namespace msgtool
