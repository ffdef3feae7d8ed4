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
//
// Names and markup that come from outside (the element, attribute, entity
// and processing-instruction names of an event log) are written so that the
// document stays well-formed whatever they hold, and as they stand whenever
// they are already fit:
//   AppendXmlName   a name that is no XML Name (fifth edition's production,
//                   colons as a prefixed name has them) has each character
//                   that cannot stand where it stands written _xHHHH_, its
//                   code point in upper-case hex (as .NET's
//                   XmlConvert.EncodeName writes it); an empty name is _
//   AppendXmlCData  a CDATA section; a "]]>" in the text ends one section
//                   and starts the next between its "]]" and ">"
//   AppendXmlPiData a processing instruction's data; the ">" of a "?>" in
//                   it, which XML has no form for there, is written U+FFFD
// A parser of an edition before the fifth (expat's tables are one) rejects
// some names the fifth edition allows: characters such as U+3400 or those
// past U+FFFF; those are written as the log has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/utf8.h"

namespace common {

// Where the text goes, and so which characters are written as entities.
enum class XmlPlace {
  kContent,                  // & < >
  kAttribute,                // & < > ' " (a value in either quotes)
  kAttributeInDoubleQuotes,  // & < > "
  kCData,                    // none: the text of a CDATA section or a
                             // processing instruction (line breaks raw)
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
  const char* form[4][3][128];
  constexpr AsciiForms() : form{} {
    for (int place = 0; place < 4; ++place) {
      for (int breaks = 0; breaks < 3; ++breaks) {
        const char** f = form[place][breaks];
        for (int c = 0; c < 0x20; ++c) f[c] = kUnfit;
        f[0x09] = f[0x0A] = f[0x0D] = nullptr;                      // TAB LF CR
        if (place == static_cast<int>(XmlPlace::kCData)) continue;  // no references there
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

// True for a character that may begin an XML Name, and for one that may
// follow in it (XML 1.0 fifth edition, NameStartChar and NameChar; the
// colon is left to AppendXmlName).
inline bool IsXmlNameStartChar(std::uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
inline bool IsXmlNameChar(std::uint32_t c) {
  return IsXmlNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Appends the UTF-16 text `text` as an XML Name, by the rule at the top.
// Colons: a name with exactly one, neither first nor last, keeps it (a
// prefixed name; what follows it begins a name again); every other colon is
// encoded, so that readers that know namespaces read the name too.
template <typename Units>
void AppendXmlName(std::string& out, Units text) {
  const std::size_t size = text.size();
  if (size == 0) {
    out += '_';
    return;
  }
  std::size_t colons = 0;
  for (std::size_t i = 0; i < size; ++i) colons += text[i] == u':';
  const bool prefixed = colons == 1 && text[0] != u':' && text[size - 1] != u':';
  bool start = true;  // the next character begins the name, or its local part
  for (std::size_t i = 0; i < size;) {
    std::uint32_t c = text[i];
    std::size_t units = 1;
    if (IsHighSurrogate(c) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
      c = CodePointOfPair(static_cast<char16_t>(c), text[i + 1]);
      units = 2;
    }
    bool fits;
    if (c == ':') {
      fits = prefixed;
    } else {
      fits = IsSurrogate(c) ? false : start ? IsXmlNameStartChar(c) : IsXmlNameChar(c);
    }
    if (fits) {
      AppendUtf8(out, c);
    } else {
      out += "_x";
      AppendHex(out, c, HexCase::kUpper, HexPrefix::kNone, 4);
      out += '_';
    }
    start = c == ':' && prefixed;
    i += units;
  }
}

namespace xml_detail {

// Rewrites what `out` holds from `start` on with each `found` in it as
// `found`'s first `keep` bytes, then `between`, then the rest of `found`
// but for its next `drop` bytes.
inline void SplitAt(std::string& out, std::size_t start, std::string_view found, std::size_t keep,
                    std::string_view between, std::size_t drop) {
  std::size_t at = out.find(found, start);
  if (at == std::string::npos) return;
  const std::string body = out.substr(start);
  out.resize(start);
  std::size_t from = 0;
  for (at -= start; at != std::string::npos; at = body.find(found, from)) {
    out.append(body, from, at + keep - from);
    out += between;
    from = at + keep + drop;
  }
  out.append(body, from, std::string::npos);
}

}  // namespace xml_detail

// Appends `text` as one CDATA section, or several where it holds "]]>"
// (see the top); what XML cannot carry is written U+FFFD.
template <typename Units>
void AppendXmlCData(std::string& out, Units text) {
  out += "<![CDATA[";
  const std::size_t start = out.size();
  (void)AppendXmlText(out, text, {XmlPlace::kCData, XmlBreaks::kRaw, XmlUnfit::kReplaced});
  xml_detail::SplitAt(out, start, "]]>", 2, "]]><![CDATA[", 0);
  out += "]]>";
}

// Appends `target` as the target of a processing instruction: a name by
// AppendXmlName's rule, and not "xml" in any case (XML keeps it for the
// declaration): there its first letter is written encoded.
template <typename Units>
void AppendXmlPiTarget(std::string& out, Units target) {
  if (target.size() == 3 && (target[0] | 0x20) == u'x' && (target[1] | 0x20) == u'm' &&
      (target[2] | 0x20) == u'l') {
    out += "_x";
    AppendHex(out, target[0], HexCase::kUpper, HexPrefix::kNone, 4);
    out += '_';
    AppendXmlName(out, UnitRange<Units>{target, 1, 2});
    return;
  }
  AppendXmlName(out, target);
}

// Appends `text` as the data of a processing instruction, by the rule at
// the top: "?>" has its ">" written U+FFFD; what XML cannot carry too.
template <typename Units>
void AppendXmlPiData(std::string& out, Units text) {
  const std::size_t start = out.size();
  (void)AppendXmlText(out, text, {XmlPlace::kCData, XmlBreaks::kRaw, XmlUnfit::kReplaced});
  xml_detail::SplitAt(out, start, "?>", 1, xml_detail::kUnfit, 1);
}

}  // namespace common
