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

}  // namespace

void AppendUtf8(const std::uint8_t* text, std::size_t units, Escape escape, std::string& out) {
  AppendUnits(common::Utf16LeUnits{text, units}, escape, out);
}

void AppendLatin1Utf8(const std::uint8_t* text, std::size_t size, Escape escape, std::string& out) {
  AppendUnits(common::Latin1Units{text, size}, escape, out);
}

}  // namespace msgtool::evtx::detail
