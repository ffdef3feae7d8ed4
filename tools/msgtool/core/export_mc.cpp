// The catalog as message-compiler source: the one writer of .mc source, for
// `msgtool export --format mc` and for the build's generator of the module's
// catalog (tools/make_mc). Texts the compiler cannot reproduce exactly
// are refused instead of being written approximately; lone CR or LF line
// ends are written as CR LF only when the caller asks (McLineEnds::kCrLf),
// and the header comment then says so.
#include <cstdio>
#include <set>

#include "common/hex.h"
#include "common/utf8.h"
#include "tools/msgtool/core/export.h"

namespace msgtool {

namespace {

// Numbers of the .mc file: 0x and upper-case digits, at least `digits`
// of them (common/hex.h).
std::string Hex(unsigned value, int digits, common::HexPrefix prefix = common::HexPrefix::k0x) {
  std::string text;
  common::AppendHex(text, value, common::HexCase::kUpper, prefix, digits);
  return text;
}

std::string FacilityName(unsigned facility) {
  return facility == 0 ? "System" : "Facility" + Hex(facility, 3, common::HexPrefix::kNone);
}

std::string LanguageName(std::uint16_t language) {
  return "Lang" + Hex(language, 4, common::HexPrefix::kNone);
}

}  // namespace

std::string CatalogMc(const Catalog& catalog, McLineEnds lineEnds) {
  std::set<unsigned> facilities;
  std::set<std::uint16_t> languages;
  std::size_t customers = 0;
  for (const Message& m : catalog.messages) {
    if (m.id & 0x10000000u)
      throw CatalogError("message " + HexId(m.id) + ": the reserved bit is set");
    facilities.insert(m.Facility());
    languages.insert(m.language);
    customers += m.Customer() ? 1 : 0;
  }
  if (customers != 0 && customers != catalog.messages.size())
    throw CatalogError("the customer bit is set on some messages only (windmc -c sets it on all)");

  std::string body;
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < catalog.messages.size(); ++i) {
    const Message& m = catalog.messages[i];
    if (i == 0 || catalog.messages[i - 1].id != m.id) {
      body += "\r\nMessageId=" + Hex(m.Code(), 4) + "\r\nSeverity=" + SeverityName(m.Severity()) +
              "\r\nFacility=" + FacilityName(m.Facility()) + "\r\n";
    }
    body += "Language=" + LanguageName(m.language) + "\r\n";
    const std::u16string& text = m.text;
    std::string where = "message " + HexId(m.id) + ": ";
    if (text.empty() || (text.back() != u'\n' && text.back() != u'\r'))
      throw CatalogError(where + "the text does not end in CR LF, which windmc always adds");
    // Each line of the text is a line of the source; windmc ends each with
    // CR LF. A lone CR or LF is a line end only when the caller accepts that.
    bool lone = false;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of(u"\r\n", start);
      std::size_t after = end + 1;
      if (text[end] == u'\r' && after < text.size() && text[after] == u'\n') {
        ++after;
      } else {
        lone = true;
      }
      std::u16string_view line(text.data() + start, end - start);
      if (line == u".") throw CatalogError(where + "a line holding only \".\" ends a message");
      body += common::Utf16ToUtf8(line) + "\r\n";
      start = after;
    }
    if (lone && lineEnds == McLineEnds::kExact) {
      throw CatalogError(where +
                         "a lone CR or LF, which windmc would make CR LF (export with "
                         "--line-ends crlf to accept that)");
    }
    rewritten += lone ? 1 : 0;
    body += ".\r\n";
  }

  std::string out = "; Message catalog exported by msgtool. Compile with: windmc -U -C 65001" +
                    std::string(customers ? " -c" : "") + " FILE.mc\r\n";
  if (rewritten != 0) {
    out += "; " + std::to_string(rewritten) +
           " text(s) had a lone CR or LF, written here as CR LF: compiled back, the table "
           "differs from the original in line ends only\r\n";
  }
  out +=
      "MessageIdTypedef=DWORD\r\n"
      "SeverityNames=(Success=0x0 Informational=0x1 Warning=0x2 Error=0x3)\r\nFacilityNames=(";
  for (unsigned f : facilities) {
    if (f != *facilities.begin()) out += ' ';
    out += FacilityName(f) + "=" + Hex(f, 1);
  }
  out += ")\r\nLanguageNames=(";
  for (std::uint16_t l : languages) {
    if (l != *languages.begin()) out += ' ';
    char name[16];
    std::snprintf(name, sizeof name, "MSG%05X", static_cast<unsigned>(l));
    out += LanguageName(l) + "=" + Hex(l, 1) + ":" + name;
  }
  out += ")\r\n";
  return out + body;
}

}  // namespace msgtool
