// The text encodings of msgtool's outputs: UTF-8 (line breaks as stored or
// as LF) through a block-wise ASCII fast path, XML character data, and JSON
// strings through json_writer.
#include "tools/msgtool/core/text_encoding.h"

#include <cstdio>

#include "common/utf8.h"
#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

namespace {

// UTF-16 text appended as UTF-8 (unpaired surrogates encoded as they stand),
// through a small buffer: records are mostly ASCII, and this is the hot path
// of the text format.
void AppendUtf8(std::string& out, std::u16string_view text, bool linefeeds) {
  char buffer[512];
  std::size_t used = 0;
  // Blocks of eight units: where all are ASCII (and, for LF breaks, none is
  // a CR), they are narrowed at once.
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (true) {
    while (i + kBlock <= size) {
      char16_t any = 0;
      bool cr = false;
      for (std::size_t k = 0; k < kBlock; ++k) {
        any = static_cast<char16_t>(any | text[i + k]);
        cr |= text[i + k] == u'\r';
      }
      if (any >= 0x80 || (cr && linefeeds)) break;
      if (used + kBlock > sizeof buffer) {
        out.append(buffer, used);
        used = 0;
      }
      for (std::size_t k = 0; k < kBlock; ++k) buffer[used + k] = static_cast<char>(text[i + k]);
      used += kBlock;
      i += kBlock;
    }
    if (i >= size) break;
    // One unit at a time up to the next block.
    if (used == sizeof buffer) {
      out.append(buffer, used);
      used = 0;
    }
    const char16_t unit = text[i];
    ++i;
    if (unit < 0x80) {
      if (unit == u'\r' && linefeeds && i < size && text[i] == u'\n') continue;
      buffer[used++] = static_cast<char>(unit);
      continue;
    }
    // The rest (rare) through the one encoder.
    out.append(buffer, used);
    used = 0;
    if (common::IsSurrogatePairAt(text, i - 1)) {
      common::AppendUtf8(out, common::CodePointOfPair(unit, text[i]));
      ++i;
    } else {
      common::AppendUtf8(out, unit);
    }
  }
  out.append(buffer, used);
}

void AppendXmlText(std::string& out, std::u16string_view text) {
  std::size_t plain = 0;
  auto flush = [&](std::size_t to) {
    AppendUtf8(out, text.substr(plain, to - plain), false);
    plain = to + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char* entity = nullptr;
    if (c == u'&') {
      entity = "&amp;";
    } else if (c == u'<') {
      entity = "&lt;";
    } else if (c == u'>') {
      entity = "&gt;";
    } else if (c < 0x20 && c != u'\n' && c != u'\t') {
      flush(i);
      char reference[8];
      std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(c));
      out += reference;
      continue;
    } else if (common::IsSurrogate(c)) {
      if (common::IsSurrogatePairAt(text, i)) {
        ++i;
        continue;
      }
      entity = "\xEF\xBF\xBD";  // U+FFFD
    } else {
      continue;
    }
    flush(i);
    out += entity;
  }
  AppendUtf8(out, text.substr(plain), false);
}

}  // namespace

void AppendEncodedContent(std::string& out, std::u16string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kJson:
      return AppendJsonStringContent(out, text);
    case TextEncoding::kUtf8:
      return AppendUtf8(out, text, false);
    case TextEncoding::kUtf8Lf:
      return AppendUtf8(out, text, true);
    case TextEncoding::kXml:
      return AppendXmlText(out, text);
  }
}

void AppendEncoded(std::string& out, std::u16string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::kJson) return AppendJsonString(out, text);
  AppendEncodedContent(out, text, encoding);
}

}  // namespace msgtool
