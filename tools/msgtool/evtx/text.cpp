// The reader's text out: UTF-16LE units and ANSI strings of a chunk written
// as UTF-8 in the event's XML, by the rules of the one encoder (common/utf8.h)
// and the one XML escaper (common/xml_text.h).

#include "tools/msgtool/evtx/text.h"

#include "common/utf8.h"
#include "common/xml_text.h"

namespace msgtool::evtx::detail {
namespace {

// The event's XML as the reader writes it: line breaks as they stand (as
// the platform's event API writes them), what XML cannot carry as U+FFFD.
template <typename Units>
void AppendUnits(const Units& units, Escape escape, std::string& out) {
  if (escape == Escape::kNone) {
    common::AppendUtf8(out, units, common::LoneSurrogates::kReplaced);
    return;
  }
  const common::XmlEscaping how{
      escape == Escape::kAttribute ? common::XmlPlace::kAttribute : common::XmlPlace::kContent,
      common::XmlBreaks::kRaw, common::XmlUnfit::kReplaced};
  (void)common::AppendXmlText(out, units, how);  // kReplaced: never refused
}

// How many units at the start of `text` are printable ASCII that XML text
// carries as it stands in content and in attribute values alike (no
// control, no & < > ' "): the common case, written without the escaper.
std::size_t PlainAsciiUnits(const std::uint8_t* text, std::size_t units) {
  std::size_t i = 0;
  for (; i < units; ++i) {
    const std::uint8_t low = text[2 * i];
    if (text[2 * i + 1] != 0 || low < 0x20 || low >= 0x7F || low == '&' || low == '<' ||
        low == '>' || low == '\'' || low == '"')
      break;
  }
  return i;
}

}  // namespace

void AppendUtf8(const std::uint8_t* text, std::size_t units, Escape escape, std::string& out) {
  // The plain ASCII before the first unit that needs the encoder or the
  // escaper is the same in UTF-8: narrowed at once; the rest by the rules.
  const std::size_t plain = escape == Escape::kNone ? 0 : PlainAsciiUnits(text, units);
  if (plain > 0) {
    const std::size_t start = out.size();
    out.resize(start + plain);
    char* to = &out[start];
    for (std::size_t i = 0; i < plain; ++i) to[i] = static_cast<char>(text[2 * i]);
    if (plain == units) return;
  }
  AppendUnits(common::Utf16LeUnits{text + 2 * plain, units - plain}, escape, out);
}

void AppendLatin1Utf8(const std::uint8_t* text, std::size_t size, Escape escape, std::string& out) {
  AppendUnits(common::Latin1Units{text, size}, escape, out);
}

}  // namespace msgtool::evtx::detail
