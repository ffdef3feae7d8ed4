// JSON strings out (json_writer.h): UTF-16 and UTF-8 text escaped as JSON
// requires, runs of plain characters found several at a time, and the reader
// of strings that can be copied to the output as they stand.

#include "tools/msgtool/core/json_writer.h"

#include <cstdint>
#include <cstring>

#include "common/utf8.h"

namespace msgtool {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The characters written as a backslash and a letter; other control
// characters are written \u00XX.
struct ShortEscape {
  char character, letter;
};
constexpr ShortEscape kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'\r', 'r'}, {'\n', 'n'}, {'\t', 't'}};

// True when `c` was written as a short or \u escape.
bool AppendAsciiEscape(std::string& out, std::uint32_t c) {
  for (const ShortEscape& e : kShortEscapes) {
    if (c == static_cast<unsigned char>(e.character)) {
      out += '\\';
      out += e.letter;
      return true;
    }
  }
  if (c < 0x20) {
    AppendEscape(out, c);
    return true;
  }
  return false;
}

// ASCII that JSON takes as it stands.
bool IsPlain(char16_t c) { return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\'; }

// Four units at once (one per 16-bit lane): all of them plain.
bool AllPlain(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0001000100010001u, kHigh = 0x8000800080008000u;
  if (v & 0xFF80FF80FF80FF80u) return false;  // a unit of 0x80 or above
  if (((v + 0x0060 * kOnes) & 0x0080 * kOnes) != 0x0080 * kOnes) return false;  // below 0x20
  for (std::uint64_t special : {std::uint64_t{'"'}, std::uint64_t{'\\'}}) {
    std::uint64_t x = v ^ (special * kOnes);  // a zero lane where the unit is `special`
    if ((x - kOnes) & ~x & kHigh) return false;
  }
  return true;
}

// The end of the run of plain units from `i`: the bulk of every message.
std::size_t PlainRun(std::u16string_view text, std::size_t i) {
  while (i + 4 <= text.size()) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + i, sizeof v);
    if (!AllPlain(v)) break;
    i += 4;
  }
  while (i < text.size() && IsPlain(text[i])) ++i;
  return i;
}

// Of eight bytes (the first in the lowest), a mask whose lowest set bit is
// the high bit of the first byte that a JSON string does not hold as plain
// ASCII: a quote, a backslash, a control character, or one of 0x80 or above.
// Zero when all eight are plain. (The tests for a byte below some value
// or equal to one may also flag bytes after the first hit, never before.)
std::uint64_t NonPlainBytes(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x80 * kOnes;
  auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return (v & kHigh) | ((v - 0x20 * kOnes) & ~v & kHigh) | zeroBytes(v ^ ('"' * kOnes)) |
         zeroBytes(v ^ ('\\' * kOnes));
}

// The first byte from `i` on that is not plain ASCII, or the end. Where the
// processor has SSE2 (every x86-64 one), sixteen bytes at a time, the last
// block the text's last sixteen bytes (read again in part, never past the
// end): most strings read are short, and one or two blocks find their end.
// Otherwise eight bytes at a time, then one.
std::size_t PlainBytesEnd(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    for (; i + 16 <= text.size(); i += 16)
      if (const unsigned found = NonPlainBytes16(text.data() + i))
        return i + static_cast<std::size_t>(__builtin_ctz(found));
    if (i == text.size()) return i;
    const std::size_t last = text.size() - 16;
    const unsigned found = NonPlainBytes16(text.data() + last) >> (i - last);
    return found ? i + static_cast<std::size_t>(__builtin_ctz(found)) : text.size();
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + i, sizeof v);
    if (const std::uint64_t found = NonPlainBytes(v))
      return i + static_cast<std::size_t>(__builtin_ctzll(found)) / 8;
  }
  while (i < text.size() && IsPlain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

bool IsShortEscapeLetter(char c) {
  for (const ShortEscape& e : kShortEscapes)
    if (c == e.letter) return true;
  return false;
}

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  AppendJsonStringContent(out, text);
  out += '"';
}

void AppendJsonStringContent(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t run = PlainRun(text, i);
    if (run != i) {
      // Narrowed a block at a time, appended without a resize's zero fill.
      char block[256];
      while (i < run) {
        const std::size_t n = run - i < sizeof block ? run - i : sizeof block;
        for (std::size_t k = 0; k < n; ++k) block[k] = static_cast<char>(text[i + k]);
        out.append(block, n);
        i += n;
      }
      if (i == text.size()) break;
    }
    const std::uint32_t c = text[i];
    if (c < 0x80) {
      if (!AppendAsciiEscape(out, c)) out += static_cast<char>(c);
    } else if (common::IsSurrogatePairAt(text, i)) {
      common::AppendUtf8(out, common::CodePointOfPair(text[i], text[i + 1]));
      ++i;
    } else if (common::IsSurrogate(c)) {
      // A lone surrogate, which UTF-8 cannot carry: JSON's escape of it.
      AppendEscape(out, c);
    } else {
      common::AppendUtf8(out, c);
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!AppendAsciiEscape(out, byte)) out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // JSON text is UTF-8: what is not (a file name's bytes) is U+FFFD, one
    // per maximal subpart.
    const common::Utf8Sequence sequence = common::DecodeUtf8At(text, i);
    if (sequence.wellFormed) {
      out.append(text, i, sequence.length);
    } else {
      common::AppendUtf8(out, common::kReplacementCharacter);
    }
    i += sequence.length;
  }
  out += '"';
}

bool ReadAnyStringAsWritten(std::string_view json, std::size_t& at, std::string_view& content,
                            std::size_t& units) {
  if (at >= json.size() || json[at] != '"') return false;
  std::size_t escapes = 0;
  for (std::size_t i = PlainBytesEnd(json, at + 1); i < json.size(); i = PlainBytesEnd(json, i)) {
    if (json[i] == '"') {
      content = json.substr(at + 1, i - at - 1);
      units = content.size() - escapes;
      at = i + 1;
      return true;
    }
    if (json[i] != '\\' || i + 1 == json.size() || !IsShortEscapeLetter(json[i + 1]))
      return false;  // not JSON, not ASCII, or an escape written otherwise
    ++escapes;
    i += 2;
  }
  return false;  // no closing quote
}

}  // namespace msgtool
