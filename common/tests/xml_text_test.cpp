// The XML escaper (xml_text.h): each place's entities, each rule for TAB LF
// CR, and every character XML 1.0 cannot carry replaced or refused, pairs
// and the characters next to the excluded ones kept.
#include "common/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(XmlTextTest, EscapesByPlaceAndBreaksAndReplacesOrRefusesWhatXmlCannotCarry) {
  constexpr XmlEscaping kContentRaw{XmlPlace::kContent, XmlBreaks::kRaw, XmlUnfit::kReplaced};
  constexpr XmlEscaping kContentCr{XmlPlace::kContent, XmlBreaks::kCrAsReference,
                                   XmlUnfit::kReplaced};
  constexpr XmlEscaping kAttribute{XmlPlace::kAttribute, XmlBreaks::kRaw, XmlUnfit::kReplaced};
  constexpr XmlEscaping kWix{XmlPlace::kAttributeInDoubleQuotes, XmlBreaks::kHexReferences,
                             XmlUnfit::kRefused};
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::u16string text;
    XmlEscaping how;
    std::string xml;  // what is appended
    bool refused = false;
  };
  const std::u16string unfit{u'a', 0x01, 0x08, 0x0B, 0x1F, 0xFFFE, 0xFFFF, 0xD800, u'b', 0xDC00};
  const std::u16string kept{0x7F, 0x80, 0x9F, 0xD7FF, 0xE000, 0xFFFD, 0xD83D, 0xDE00};
  const std::string keptUtf8 =
      "\x7F\xC2\x80\xC2\x9F\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x9F\x98\x80";
  const std::string unfitReplaced =
      "a" + fffd + fffd + fffd + fffd + fffd + fffd + fffd + "b" + fffd;
  const Case cases[] = {
      {"content", u"<a href=\"x\">'&'</a>", kContentRaw, "&lt;a href=\"x\"&gt;'&amp;'&lt;/a&gt;"},
      {"attribute, either quotes", u"<'&\">", kAttribute, "&lt;&apos;&amp;&quot;&gt;"},
      {"attribute in double quotes", u"<'&\">", kWix, "&lt;'&amp;&quot;&gt;"},
      {"breaks raw", u"a\tb\nc\r\nd", kContentRaw, "a\tb\nc\r\nd"},
      {"CR as a reference", u"a\tb\nc\r\nd", kContentCr, "a\tb\nc&#13;\nd"},
      {"breaks as hex references", u"a\tb\nc\r\nd", kWix, "a&#x9;b&#xA;c&#xD;&#xA;d"},
      {"unfit replaced", unfit, kContentRaw, unfitReplaced},
      {"unfit replaced in an attribute", unfit, kAttribute, unfitReplaced},
      {"unfit replaced beside CR", unfit + u"\r", kContentCr, unfitReplaced + "&#13;"},
      {"a control refused", u"a\x01", kWix, "", true},
      {"U+FFFF refused", u"a\xFFFF", kWix, "", true},
      {"a lone surrogate refused", std::u16string{u'a', 0xDC00}, kWix, "", true},
      {"what XML carries kept", kept, kContentRaw, keptUtf8},
      {"what XML carries kept, refusing", kept, kWix, keptUtf8},
      {"empty", u"", kWix, ""},
  };
  for (const Case& c : cases) {
    std::string out = "x=";
    const bool ok = AppendXmlText(out, std::u16string_view(c.text), c.how);
    if (c.refused) {
      EXPECT_FALSE(ok) << c.label;
      EXPECT_EQ(out, "x=") << c.label << ": left as it was";
    } else {
      EXPECT_TRUE(ok) << c.label;
      EXPECT_EQ(out, "x=" + c.xml) << c.label;
    }
  }
}

}  // namespace
}  // namespace common
