// Text written into XML 1.0 as UTF-8: the one escaper of the tree's XML
// outputs (the event XML msgtool evtx writes, its RenderingInfo, harvest's
// WiX fragments), whose rules differ only by the named options below.
//
// XML 1.0 carries TAB, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and U+10000 up
// (its production Char), and nothing else, not even as a character
// reference: a C0 control other than TAB LF CR, U+FFFE, U+FFFF and an
// unpaired surrogate have no form in a well-formed document. Those "unfit"
// characters are replaced with U+FFFD or refused (XmlUnfit); everything
// else reads back as it was written, but for what XmlBreaks leaves to the
// parser's normalization of line breaks and attribute whitespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/utf8.h"

namespace common {

// Where the text goes, and so which characters are written as entities.
enum class XmlPlace {
  kContent,                  // & < >
  kAttribute,                // & < > ' " (a value in either quotes)
  kAttributeInDoubleQuotes,  // & < > "
};

// How TAB, LF and CR, the control characters XML carries, are written.
enum class XmlBreaks {
  // As they stand: a parser reads CR LF and a CR alone as LF, and turns
  // TAB LF CR in an attribute value into spaces.
  kRaw,
  // CR as &#13;, TAB and LF as they stand: content reads back as it was.
  kCrAsReference,
  // &#x9; &#xA; &#xD;: attribute values read back as they were.
  kHexReferences,
};

// What becomes of a character XML 1.0 cannot carry (see above).
enum class XmlUnfit {
  kReplaced,  // U+FFFD in its place
  kRefused,   // AppendXmlText returns false
};

struct XmlEscaping {
  XmlPlace place = XmlPlace::kContent;
  XmlBreaks breaks = XmlBreaks::kRaw;
  XmlUnfit unfit = XmlUnfit::kReplaced;
};

namespace xml_detail {

// The bytes written for an unfit character when it is replaced: U+FFFD.
inline constexpr char kUnfit[] = "\xEF\xBF\xBD";

// For each ASCII character of a place and a rule for breaks: what is
// written for it, null where it stands as it is, kUnfit where XML has no
// form for it.
struct AsciiForms {
  const char* form[3][3][128];
  constexpr AsciiForms() : form{} {
    for (int place = 0; place < 3; ++place) {
      for (int breaks = 0; breaks < 3; ++breaks) {
        const char** f = form[place][breaks];
        for (int c = 0; c < 0x20; ++c) f[c] = kUnfit;
        f[0x09] = f[0x0A] = f[0x0D] = nullptr;  // TAB LF CR
        if (breaks == static_cast<int>(XmlBreaks::kCrAsReference)) f[0x0D] = "&#13;";
        if (breaks == static_cast<int>(XmlBreaks::kHexReferences)) {
          f[0x09] = "&#x9;";
          f[0x0A] = "&#xA;";
          f[0x0D] = "&#xD;";
        }
        // & < > and the quotes ' "
        f[0x26] = "&amp;";
        f[0x3C] = "&lt;";
        f[0x3E] = "&gt;";
        if (place == static_cast<int>(XmlPlace::kAttribute)) f[0x27] = "&apos;";
        if (place != static_cast<int>(XmlPlace::kContent)) f[0x22] = "&quot;";
      }
    }
  }
};
inline constexpr AsciiForms kAsciiForms;

}  // namespace xml_detail

// True for a character (a code point, or a surrogate taken alone) that XML
// 1.0 carries.
inline bool IsXmlChar(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return !IsSurrogate(c) && c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// Appends the UTF-16 text `text` (any view AppendUtf8 takes) as XML text
// for `how.place`, written as UTF-8. Returns false, with `out` as it was,
// when the text holds an unfit character and `how.unfit` refuses it.
template <typename Units>
[[nodiscard]] bool AppendXmlText(std::string& out, Units text, XmlEscaping how) {
  const char* const* forms =
      xml_detail::kAsciiForms.form[static_cast<int>(how.place)][static_cast<int>(how.breaks)];
  const std::size_t start = out.size();
  const std::size_t size = text.size();
  std::size_t plain = 0;  // the first unit not yet written
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t c = text[i];
    const char* form;
    if (c < 0x80) {
      form = forms[c];
      if (form == nullptr) continue;
    } else if (c < 0xD800 || (c >= 0xE000 && c < 0xFFFE)) {
      continue;
    } else if (IsHighSurrogate(c) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
      ++i;
      continue;
    } else {
      form = xml_detail::kUnfit;
    }
    if (form == xml_detail::kUnfit && how.unfit == XmlUnfit::kRefused) {
      out.resize(start);
      return false;
    }
    // The run before, through the one encoder: it holds no unpaired
    // surrogate, so the choice for them does not arise.
    AppendUtf8(out, UnitRange<Units>{text, plain, i - plain}, LoneSurrogates::kReplaced);
    out += form;
    plain = i + 1;
  }
  AppendUtf8(out, UnitRange<Units>{text, plain, size - plain}, LoneSurrogates::kReplaced);
  return true;
}

}  // namespace common
