// The terminal rule (terminal_text.h): every C0 control, DEL and C1 control
// shown and none written as it stands, TAB kept, line breaks followed by the
// caller's indentation, unpaired surrogates replaced; the UTF-8 form the same.
#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(TerminalTextTest, ShowsEveryControlAndActsOnNone) {
  const struct {
    const char* label;
    std::u16string text;
    std::string indent;
    std::string shown;
  } kCases[] = {
      {"plain text beyond ASCII", u"Z\u00fcrich \U0001D11E", "", "Z\xC3\xBCrich \xF0\x9D\x84\x9E"},
      {"an escape sequence", u"\x1B[31mred\x1B[0m", "", "^[[31mred^[[0m"},
      {"NUL, BEL, BS, DEL", std::u16string(u"a\0b\x07\x08\x7F", 6), "", "a^@b^G^H^?"},
      {"C1 controls, CSI among them",
       u"\x80\x85\x9B"
       u"2J\x9F\xA0",
       "", "<U+0080><U+0085><U+009B>2J<U+009F>\xC2\xA0"},
      {"TAB stands", u"a\tb", "", "a\tb"},
      {"line breaks, indented", u"one\r\ntwo\nthree", "  ", "one\n  two\n  three"},
      {"a CR alone is shown", u"over\rwrite\r", "  ", "over^Mwrite^M"},
      {"CR CR LF", u"a\r\r\nb", ">", "a^M\n>b"},
      {"unpaired surrogates",
       u"a\xD800"
       u"b\xDC00",
       "",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"the last C0", u"\x1F", "", "^_"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string out = "x";
    AppendTerminalText(out, c.text, c.indent);
    EXPECT_EQ(out, "x" + c.shown);
    if (c.text.find(u'\n') != std::u16string::npos ||
        c.text.find(u'\xD800') != std::u16string::npos)
      continue;  // the UTF-8 form indents nothing; UTF-8 holds no surrogate
    std::string utf8;
    AppendUtf8(utf8, std::u16string_view(c.text), LoneSurrogates::kReplaced);
    std::string fromUtf8;
    AppendTerminalText(fromUtf8, std::string_view(utf8));
    EXPECT_EQ(fromUtf8, c.shown);
  }
  // Every unit below U+00A0 but TAB and LF is shown in printable ASCII.
  for (char16_t unit = 0; unit < 0xA0; ++unit) {
    std::string out;
    AppendTerminalText(out, std::u16string_view(&unit, 1));
    for (const char byte : out) {
      const bool printable = byte >= 0x20 && byte < 0x7F;
      EXPECT_TRUE(printable || ((unit == u'\t' || unit == u'\n') && out.size() == 1))
          << static_cast<int>(unit);
    }
  }
  std::string bad;
  AppendTerminalText(bad, std::string_view("a\xFF\x1B"));
  EXPECT_EQ(bad, "a\xEF\xBF\xBD^[");
}

}  // namespace
}  // namespace common
