// The tab-separated form of a catalog, written and read: one message per
// line, "0xXXXXXXXX<TAB>text", the text in UTF-8 with \r, \n, \t and \\ for
// CR, LF, tab and one backslash; lines starting with # are comments. The
// module's catalog source (resources/catalog.tsv) is in this form.
#include <string_view>

#include "common/utf8.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/export.h"

namespace msgtool {

namespace {

struct Escape {
  char character;
  char letter;  // after the backslash
};
// One table serves both the writer and the reader, so the two stay inverses: tab is escaped
// because it separates the id from the text, and LF because it ends the line.
constexpr Escape kEscapes[] = {{'\r', 'r'}, {'\n', 'n'}, {'\t', 't'}, {'\\', '\\'}};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" and eight hex digits.
bool IsIdField(std::string_view field) {
  // Exactly ten characters with a lowercase "0x" prefix, so "0x0000000A" passes while "0X0000000A"
  // and "0xA" fail.
  if (field.size() != 10 || field.substr(0, 2) != "0x") return false;
  for (char c : field.substr(2)) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string Unescape(std::string_view field, const std::string& where) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    const Escape* escape = nullptr;
    // A backslash as the last character, or before any letter missing from the table (as in
    // "a\q"), leaves escape null and throws.
    if (i + 1 < field.size()) {
      for (const Escape& e : kEscapes) {
        if (e.letter == field[i + 1]) escape = &e;
      }
    }
    if (!escape) throw CatalogError(where + ": a backslash that starts no escape");
    out += escape->character;
    // Skips the escape's letter so it is not copied as well.
    ++i;
  }
  return out;
}

}  // namespace

std::string CatalogTsv(const Catalog& catalog) {
  // The form has no language column, so messages in several languages could not be told apart.
  if (catalog.Languages().size() > 1)
    throw CatalogError("messages in several languages: pick one with --lang");
  std::string out =
      "# id<TAB>text. One message per line, ids in unsigned order. The text is UTF-8; \\r, \\n, "
      "\\t and \\\\ stand for CR, LF, tab and one backslash; every other character stands for "
      "itself.\n";
  for (const Message& m : catalog.messages) {
    out += HexId(m.id) + "\t";
    // Escaping byte by byte over the UTF-8 is sound because every escaped character is ASCII, and
    // UTF-8's multibyte sequences use only bytes of 0x80 and above.
    for (char c : common::Utf16ToUtf8(m.text)) {
      const Escape* escape = nullptr;
      for (const Escape& e : kEscapes) {
        if (e.character == c) escape = &e;
      }
      if (escape) {
        out += '\\';
        out += escape->letter;
      } else {
        out += c;
      }
    }
    out += "\n";
  }
  return out;
}

Catalog CatalogFromTsv(const std::string& text, std::uint16_t language) {
  Catalog catalog;
  std::size_t number = 0;
  // The `<=` reads a last line that has no final newline; after a trailing newline it reads one
  // empty line, which is skipped.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Blank and comment lines are counted too, so error messages give the file's own line numbers.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number);
    const std::size_t tab = line.find('\t');
    // A second tab means the text held an unescaped tab.
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos ||
        !IsIdField(line.substr(0, tab)))
      throw CatalogError(where + ": expected \"0xXXXXXXXX<TAB>text\"");
    Message message;
    message.id = *ParseMessageId(line.substr(0, tab));
    message.language = language;
    // Unescaping comes first; its escapes only yield ASCII bytes, so any UTF-8 error is the file's
    // own.
    if (!common::Utf8ToUtf16(Unescape(line.substr(tab + 1), where), message.text))
      throw CatalogError(where + ": the text is not UTF-8");
    catalog.messages.push_back(std::move(message));
  }
  catalog.SortMessages();
  return catalog;
}

}  // namespace msgtool
