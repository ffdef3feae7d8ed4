#include "tools/msgtool/json_writer.h"

#include <cstdint>

namespace msgtool {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// True when `c` was written as a short or \u escape.
bool AppendAsciiEscape(std::string& out, std::uint32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      if (c < 0x20) {
        AppendEscape(out, c);
        return true;
      }
      return false;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c < 0x80) {
      if (!AppendAsciiEscape(out, c)) out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c < 0xE000) {
      // Only a high surrogate followed by a low one combines. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600, encoded as F0 9F 98 80.
      if (c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        std::uint32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        // A lone high or low surrogate is escaped rather than encoded.
        AppendEscape(out, c);
      }
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Bytes at 0x80 and above pass through unchanged, so the output is valid UTF-8 only if the
    // input was.
    if (!AppendAsciiEscape(out, static_cast<unsigned char>(ch))) out += ch;
  }
  out += '"';
}

}  // namespace msgtool
