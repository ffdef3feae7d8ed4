#include "tests/resources/catalog_file.h"

#include <cstdio>

#include "common/utf8.h"

namespace catalog {

namespace {

std::u16string DecodeUtf8(const std::string& in, int line) {
  std::u16string out;
  if (!common::Utf8ToUtf16(in, out)) {
    throw CatalogFileError("line " + std::to_string(line) + ": invalid UTF-8");
  }
  return out;
}

std::u16string Unescape(const std::u16string& in, int line) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'\\') {
      out += in[i];
      continue;
    }
    // A backslash as the last character sees '\0' here and raises "unknown escape".
    char16_t next = i + 1 < in.size() ? in[i + 1] : u'\0';
    if (next == u'r') {
      out += u'\r';
    } else if (next == u'n') {
      out += u'\n';
    } else if (next == u'\\') {
      out += u'\\';
    } else {
      throw CatalogFileError("line " + std::to_string(line) + ": unknown escape");
    }
    // Steps over the escape's second character, so "a\\nb" becomes a, LF, b.
    ++i;
  }
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

Catalog ParseCatalog(const std::string& fileText) {
  Catalog catalog;
  std::size_t start = 0;
  int line = 0;
  while (start < fileText.size()) {
    std::size_t end = fileText.find('\n', start);
    if (end == std::string::npos) end = fileText.size();
    std::string text = fileText.substr(start, end - start);
    start = end + 1;
    ++line;
    // Dropping the CR lets files with CRLF line endings parse the same way.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::size_t tab = text.find('\t');
    // A tab at position 10 leaves exactly "0x" and eight characters before it, as in
    // "0xC0000FA0\t...". A line with no tab gets npos here and fails.
    bool idOk = tab == 10 && text.compare(0, 2, "0x") == 0;
    for (std::size_t i = 2; idOk && i < 10; ++i) idOk = IsHex(text[i]);
    if (!idOk || text.find('\t', tab + 1) != std::string::npos) {
      throw CatalogFileError("line " + std::to_string(line) + ": expected 0xXXXXXXXX<TAB>text");
    }
    std::uint32_t id = static_cast<std::uint32_t>(std::stoul(text.substr(2, 8), nullptr, 16));
    // emplace keeps the first text and returns false for a repeated identifier.
    if (!catalog.emplace(id, Unescape(DecodeUtf8(text.substr(tab + 1), line), line)).second) {
      throw CatalogFileError("line " + std::to_string(line) + ": identifier given twice");
    }
  }
  return catalog;
}

std::string Printable(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

}  // namespace catalog
