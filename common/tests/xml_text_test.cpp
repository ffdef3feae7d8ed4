// The XML escaper (xml_text.h): each place's entities, each rule for TAB LF
// CR, and every character XML 1.0 cannot carry replaced or refused, pairs
// and the characters next to the excluded ones kept; names, CDATA sections
// and processing instructions from outside kept well-formed, and kept as
// they stand when they already are.
#include "common/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(XmlTextTest, EscapesByPlaceAndBreaksAndReplacesOrRefusesWhatXmlCannotCarry) {
  constexpr XmlEscaping kContentRaw{XmlPlace::kContent, XmlBreaks::kRaw, XmlUnfit::kReplaced};
  // Only CR becomes a reference here: in "c\r\nd" the CR turns into &#13; and the LF that follows
  // stays raw.
  constexpr XmlEscaping kContentCr{XmlPlace::kContent, XmlBreaks::kCrAsReference,
                                   XmlUnfit::kReplaced};
  constexpr XmlEscaping kAttribute{XmlPlace::kAttribute, XmlBreaks::kRaw, XmlUnfit::kReplaced};
  // Apostrophes stay as they stand, TAB, LF and CR become hex references, and unfit units make the
  // call fail. It is the only escaping here that refuses, so every case marked refused uses it.
  constexpr XmlEscaping kWix{XmlPlace::kAttributeInDoubleQuotes, XmlBreaks::kHexReferences,
                             XmlUnfit::kRefused};
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::u16string text;
    XmlEscaping how;
    std::string xml;  // what is appended
    // Defaults to false, so only the cases that expect a refusal need to name it.
    bool refused = false;
  };
  // Seven unfit units sit between 'a' and 'b': C0 controls, U+FFFE, U+FFFF and a high surrogate
  // left unpaired by the 'b'. The final low surrogate has no high surrogate before it.
  const std::u16string unfit{u'a', 0x01, 0x08, 0x0B, 0x1F, 0xFFFE, 0xFFFF, 0xD800, u'b', 0xDC00};
  // These are the neighbours of the excluded ranges: DEL and the C1 controls, U+D7FF and U+E000 on
  // either side of the surrogates, U+FFFD just below U+FFFE, and a real pair that must come out as
  // U+1F600 in four bytes.
  const std::u16string kept{0x7F, 0x80, 0x9F, 0xD7FF, 0xE000, 0xFFFD, 0xD83D, 0xDE00};
  const std::string keptUtf8 =
      "\x7F\xC2\x80\xC2\x9F\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x9F\x98\x80";
  // Each unfit unit becomes its own U+FFFD, so the string is 'a', seven replacements, 'b', and one
  // more.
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
    // The output starts as "x=" so each case also shows that the call appends rather than
    // replaces.
    const bool ok = AppendXmlText(out, std::u16string_view(c.text), c.how);
    if (c.refused) {
      EXPECT_FALSE(ok) << c.label;
      // The 'a' before the refused unit must not be left behind, so a refusal appends nothing at
      // all.
      EXPECT_EQ(out, "x=") << c.label << ": left as it was";
    } else {
      EXPECT_TRUE(ok) << c.label;
      EXPECT_EQ(out, "x=" + c.xml) << c.label;
    }
  }
}

TEST(XmlTextTest, NamesFromOutsideStayNamesAndValidOnesStandAsTheyAre) {
  // In these cases a character that cannot stand where it is becomes _xHHHH_, four upper-case hex
  // digits of its UTF-16 unit. An empty name becomes a single underscore.
  const struct {
    const char* label;
    std::u16string name;
    std::string xml;
  } cases[] = {
      {"a name", u"EventData", "EventData"},
      {"a prefixed name", u"xmlns:auto-ns3", "xmlns:auto-ns3"},
      {"digits, dots, dashes and U+00B7 after the start", u"a1.-\u00B7", "a1.-\xC2\xB7"},
      {"letters past ASCII", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {"a pair past U+FFFF", std::u16string{u'a', 0xD800, 0xDC00}, "a\xF0\x90\x80\x80"},
      {"empty", u"", "_"},
      {"a space and markup", u"a b<'&>", "a_x0020_b_x003C__x0027__x0026__x003E_"},
      {"a digit first", u"1st", "_x0031_st"},
      {"a combining mark first", u"\u0300a", "_x0300_a"},
      {"a colon first", u":a", "_x003A_a"},
      {"a colon last", u"a:", "a_x003A_"},
      {"two colons", u"a:b:c", "a_x003A_b_x003A_c"},
      {"a local part that starts with a digit", u"a:1", "a:_x0031_"},
      {"controls, U+FFFE, lone surrogates", std::u16string{u'a', 0x01, 0xFFFE, 0xDC00, 0xD800},
       "a_x0001__xFFFE__xDC00__xD800_"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendXmlName(out, std::u16string_view(c.name));
    EXPECT_EQ(out, c.xml) << c.label;
  }
}

TEST(XmlTextTest, CDataSplitsAtItsEndAndProcessingInstructionsKeepTheirs) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* label;
    std::u16string text;
    // A "]]>" in the text ends the section after "]]", and the ">" starts the next section. So
    // "x]]>y" gives "x]]" in one section and ">y" in the next.
    std::string cdata;  // the sections
    std::string pi;     // the data of a processing instruction
  } cases[] = {
      {"plain, markup as it stands", u"a<&>\r\nb", "<![CDATA[a<&>\r\nb]]>", "a<&>\r\nb"},
      {"an end in the text", u"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>", "x]]>y"},
      {"ends one after the other", u"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>",
       "]]>]]>"},
      {"]]]>", u"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>", "]]]>"},
      {"the end of a processing instruction", u"a?>b?\?>", "<![CDATA[a?>b?\?>]]>",
       "a?" + fffd + "b?\?" + fffd},
      {"what XML cannot carry", std::u16string{u'a', 0x01, 0xD800},
       "<![CDATA[a" + fffd + fffd + "]]>", "a" + fffd + fffd},
      {"empty", u"", "<![CDATA[]]>", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendXmlCData(out, std::u16string_view(c.text));
    EXPECT_EQ(out, c.cdata) << c.label;
    // The same text is run through both writers, so the buffer is cleared between them.
    out.clear();
    AppendXmlPiData(out, std::u16string_view(c.text));
    EXPECT_EQ(out, c.pi) << c.label;
  }
  const struct {
    std::u16string target;
    std::string xml;
  } targets[] = {{u"xml", "_x0078_ml"},
                 {u"XmL", "_x0058_mL"},
                 {u"xml-stylesheet", "xml-stylesheet"},
                 {u"x y", "x_x0020_y"}};
  for (const auto& t : targets) {
    std::string out;
    AppendXmlPiTarget(out, std::u16string_view(t.target));
    EXPECT_EQ(out, t.xml);
  }
}

}  // namespace
}  // namespace common
