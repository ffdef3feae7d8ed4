// UTF-16 and UTF-8, the one home of their rules: surrogate pairs, the
// well-formed UTF-8 sequences and their decoding, and the one encoder of
// UTF-16 text as UTF-8.
//   AppendUtf8    UTF-16 text (a string, UTF-16LE bytes, Latin-1 bytes) as
//                 UTF-8; what an unpaired surrogate becomes is the caller's
//                 named choice (LoneSurrogates), and so is whether CR LF
//                 becomes LF (LineBreaks)
//   Utf16ToUtf8   the same into a new string, for text that tests, tools
//                 and diagnostics print (unpaired surrogates as they stand)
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

// Writes the UTF-8 form of the code point `c` (at most U+10FFFF) at `to`
// (room for four bytes); returns its length.
inline std::size_t EncodeUtf8(char* to, std::uint32_t c) {
  if (c < 0x80) {
    to[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    to[0] = static_cast<char>(0xC0 | (c >> 6));
    to[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    to[0] = static_cast<char>(0xE0 | (c >> 12));
    to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    to[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  to[0] = static_cast<char>(0xF0 | (c >> 18));
  to[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  to[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  to[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
inline void AppendUtf8(std::string& out, std::uint32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(bytes, c));
}

// ---- UTF-16 text as UTF-8 ---------------------------------------------------------

// What the encoder writes for an unpaired surrogate, which has no UTF-8 form.
enum class LoneSurrogates {
  // The three bytes of its value (ED A0 80 for U+D800): not UTF-8, but
  // nothing is lost (DecodeUtf8At with Utf8Surrogates::kDecoded reads it
  // back). For text that tests, tools and diagnostics print.
  kAsTheyStand,
  // U+FFFD, the replacement character: for output that must be UTF-8
  // (msgtool's text, XML and JSON outputs).
  kReplaced,
};

// How the encoder writes line breaks.
enum class LineBreaks {
  kAsStored,
  kLinefeed,  // CR LF as LF, this system's line break; a CR alone stays
};

// The code point U+FFFD, written for what a text cannot carry.
inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// UTF-16LE units as a file holds them (no alignment), for AppendUtf8.
struct Utf16LeUnits {
  const std::uint8_t* bytes;
  std::size_t count;
  std::size_t size() const { return count; }
  char16_t operator[](std::size_t i) const {
    return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
};

// Latin-1 bytes, each the code point of its value, for AppendUtf8.
struct Latin1Units {
  const std::uint8_t* bytes;
  std::size_t count;
  std::size_t size() const { return count; }
  char16_t operator[](std::size_t i) const { return bytes[i]; }
};

// `count` units of `units` from `from` on.
template <typename Units>
struct UnitRange {
  Units units;
  std::size_t from, count;
  std::size_t size() const { return count; }
  char16_t operator[](std::size_t i) const { return units[from + i]; }
};

// Appends the UTF-16 text `text` (a u16string_view, Utf16LeUnits, Latin1Units
// or any small view with size() and operator[] giving units, taken by value
// so that the stores to the buffer do not make the compiler read it again)
// as UTF-8: a surrogate pair as its code point, an unpaired surrogate as
// `lone` says, line breaks as `breaks` says. Through a small buffer, ASCII
// eight units at a time: the hot path of msgtool's outputs, whose text is
// mostly ASCII.
template <typename Units>
void AppendUtf8(std::string& out, Units text, LoneSurrogates lone,
                LineBreaks breaks = LineBreaks::kAsStored) {
  char buffer[512];
  std::size_t used = 0;
  constexpr std::size_t kBlock = 8;
  const bool linefeed = breaks == LineBreaks::kLinefeed;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (true) {
    // Blocks of eight units: where all are ASCII (and, for kLinefeed, none
    // is a CR), they are narrowed at once.
    while (i + kBlock <= size) {
      char16_t any = 0;
      bool cr = false;
      for (std::size_t k = 0; k < kBlock; ++k) {
        any = static_cast<char16_t>(any | text[i + k]);
        cr |= text[i + k] == u'\r';
      }
      if (any >= 0x80 || (cr && linefeed)) break;
      if (used + kBlock > sizeof buffer) {
        out.append(buffer, used);
        used = 0;
      }
      for (std::size_t k = 0; k < kBlock; ++k) buffer[used + k] = static_cast<char>(text[i + k]);
      used += kBlock;
      i += kBlock;
    }
    if (i >= size) break;
    // One character up to the next block.
    if (used + 4 > sizeof buffer) {
      out.append(buffer, used);
      used = 0;
    }
    std::uint32_t c = text[i++];
    if (c < 0x80) {
      if (c == u'\r' && linefeed && i < size && text[i] == u'\n') continue;
      buffer[used++] = static_cast<char>(c);
      continue;
    }
    if (IsSurrogate(c)) {
      if (IsHighSurrogate(c) && i < size && IsLowSurrogate(text[i])) {
        c = CodePointOfPair(static_cast<char16_t>(c), text[i]);
        ++i;
      } else if (lone == LoneSurrogates::kReplaced) {
        c = kReplacementCharacter;
      }
    }
    used += EncodeUtf8(buffer + used, c);
  }
  out.append(buffer, used);
}

inline void AppendUtf8(std::string& out, const std::u16string& text, LoneSurrogates lone,
                       LineBreaks breaks = LineBreaks::kAsStored) {
  AppendUtf8(out, std::u16string_view(text), lone, breaks);
}

// `text` as UTF-8, for what tests, tools and diagnostics print: unpaired
// surrogates as they stand unless `lone` says otherwise.
inline std::string Utf16ToUtf8(std::u16string_view text,
                               LoneSurrogates lone = LoneSurrogates::kAsTheyStand) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(out, text, lone);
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
