// JSON text out: strings escaped as JSON requires, UTF-16 written as UTF-8.
// (Reading JSON is simdjson's; ReadStringAsWritten only recognizes the
// strings that can be copied to the output as they stand.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace msgtool {

// Appends `text` as a JSON string (quotes included): ", \ and control
// characters escaped, surrogate pairs as UTF-8, unpaired surrogates as \uXXXX.
void AppendJsonString(std::string& out, std::u16string_view text);
// The same without the quotes.
void AppendJsonStringContent(std::string& out, std::u16string_view text);
// The same for UTF-8 text (file names, error lines); bytes that are not
// UTF-8 are written as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

#if defined(__SSE2__)
// Of the sixteen bytes at `at`, a mask with bit k set where byte k is not
// plain ASCII in a JSON string: a quote, a backslash, a control character,
// or one of 0x80 or above (as signed bytes those are negative: below 0x20
// with the control characters).
inline unsigned NonPlainBytes16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// ReadStringAsWritten for every string (below).
[[nodiscard]] bool ReadAnyStringAsWritten(std::string_view json, std::size_t& at,
                                          std::string_view& content, std::size_t& units);

// A JSON string in `json` from `at` (its opening quote) that is ASCII and
// escaped exactly as AppendJsonStringContent escapes the text it stands for:
// `content` is then what lies between its quotes (the output's form of it),
// `units` the length of that text in UTF-16 units, and `at` moves past the
// closing quote. False for any other string, valid JSON or not, and for no
// string at all; `at` is then unchanged. Inline for its common case, a
// string of plain characters whose closing quote is among the sixteen bytes
// after its opening one (or the text's last sixteen, never read past), in a
// text of at least sixteen: render reads millions.
[[nodiscard]] inline bool ReadStringAsWritten(std::string_view json, std::size_t& at,
                                              std::string_view& content, std::size_t& units) {
#if defined(__SSE2__)
  if (json.size() >= 16 && at < json.size() && json[at] == '"') {
    const std::size_t from = std::min(at + 1, json.size() - 16);
    // A shift of 16 (the quote last) leaves nothing: the general reader's.
    if (const unsigned found = NonPlainBytes16(json.data() + from) >> (at + 1 - from)) {
      const auto length = static_cast<std::size_t>(__builtin_ctz(found));
      if (json[at + 1 + length] == '"') {
        content = json.substr(at + 1, length);
        units = length;
        at += length + 2;
        return true;
      }
    }
  }
#endif
  return ReadAnyStringAsWritten(json, at, content, units);
}

}  // namespace msgtool
