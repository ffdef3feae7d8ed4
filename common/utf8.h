// UTF-16 and UTF-8, the one home of their rules: surrogate pairs, the
// well-formed UTF-8 sequences and their decoding.
//   Utf16ToUtf8   for text that tests, tools and diagnostics print; unpaired
//                 surrogates are encoded as they stand
//   Utf8ToUtf16   strict, for text read from files and pipes
//   DecodeUtf8At  one sequence, for decoders with their own answer to
//                 ill-formed input (the emulated MultiByteToWideChar, the
//                 script fuzzer)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// ---- UTF-16 surrogates ---------------------------------------------------------

inline bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
inline bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }
inline bool IsSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xE000; }

// True when text[at] and text[at + 1] are a high and a low surrogate.
inline bool IsSurrogatePairAt(std::u16string_view text, std::size_t at) {
  return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]);
}

// The code point of the pair `high`, `low`.
inline std::uint32_t CodePointOfPair(char16_t high, char16_t low) {
  return 0x10000 + ((std::uint32_t{high} - 0xD800) << 10) + (std::uint32_t{low} - 0xDC00);
}

// Appends the UTF-16 form of the code point `c` (at most U+10FFFF): one
// unit, or a surrogate pair past U+FFFF.
inline void AppendUtf16(std::u16string& out, std::uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// ---- UTF-8 ----------------------------------------------------------------------

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
inline void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsSurrogatePairAt(text, i)) {
      AppendUtf8(out, CodePointOfPair(text[i], text[i + 1]));
      ++i;
    } else {
      AppendUtf8(out, text[i]);
    }
  }
  return out;
}

// Whether a decoder takes the three-byte forms of U+D800 to U+DFFF, which
// UTF-8 excludes, as the lone surrogates they encode.
enum class Utf8Surrogates { kIllFormed, kDecoded };

// The UTF-8 sequence that starts at text[at] (at < text.size()).
struct Utf8Sequence {
  bool wellFormed = false;
  std::uint32_t codePoint = 0;  // when well-formed
  // Well-formed: the sequence's bytes. Ill-formed: its maximal subpart, the
  // lead byte and the continuation bytes valid where they stand, at least
  // one: what a decoder replaces with one U+FFFD.
  std::size_t length = 1;
};

// Decodes one sequence by the table of well-formed byte sequences: leads
// C2-DF, E0-EF and F0-F4, each continuation byte in 80-BF except the second
// of E0 (A0-BF: no overlong form), ED (80-9F: no surrogate), F0 (90-BF) and
// F4 (80-8F: nothing past U+10FFFF).
inline Utf8Sequence DecodeUtf8At(std::string_view text, std::size_t at,
                                 Utf8Surrogates surrogates = Utf8Surrogates::kIllFormed) {
  const auto lead = static_cast<unsigned char>(text[at]);
  Utf8Sequence sequence;
  if (lead < 0x80) {
    sequence.wellFormed = true;
    sequence.codePoint = lead;
    return sequence;
  }
  std::size_t length;
  std::uint32_t c;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && surrogates == Utf8Surrogates::kIllFormed) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return sequence;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return sequence;
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < low || next > high) return sequence;
    c = (c << 6) | (next & 0x3Fu);
    low = 0x80, high = 0xBF;
    sequence.length = k + 1;
  }
  sequence.wellFormed = true;
  sequence.codePoint = c;
  return sequence;
}

// Replaces `out` with the UTF-16 form of `text`; false when `text` is not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included), `out` then unspecified.
inline bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // A run of ASCII at once.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      for (std::size_t k = i; k < end; ++k)
        out[at + k - i] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
      i = end;
      continue;
    }
    const Utf8Sequence sequence = DecodeUtf8At(text, i);
    if (!sequence.wellFormed) return false;
    AppendUtf16(out, sequence.codePoint);
    i += sequence.length;
  }
  return true;
}

}  // namespace common
