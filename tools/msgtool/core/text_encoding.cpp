// The text encodings of msgtool's outputs, each one call to its one home:
// UTF-8 to common/utf8.h's encoder, terminal text
// to common/terminal_text.h's rule, XML text to common/xml_text.h's escaper,
// JSON strings to json_writer.
#include "tools/msgtool/core/text_encoding.h"

#include "common/terminal_text.h"
#include "common/utf8.h"
#include "common/xml_text.h"
#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

void AppendEncodedContent(std::string& out, std::u16string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kJson:
      return AppendJsonStringContent(out, text);
    case TextEncoding::kUtf8:
      return common::AppendUtf8(out, text, common::LoneSurrogates::kReplaced,
                                common::LineBreaks::kAsStored);
    case TextEncoding::kUtf8Lf:
      return common::AppendUtf8(out, text, common::LoneSurrogates::kReplaced,
                                common::LineBreaks::kLinefeed);
    case TextEncoding::kTerminal:
      return common::AppendTerminalText(out, text);
    case TextEncoding::kXml:
      // Unfit characters are replaced, never refused: the call cannot fail.
      (void)common::AppendXmlText(out, text,
                                  {common::XmlPlace::kContent, common::XmlBreaks::kCrAsReference,
                                   common::XmlUnfit::kReplaced});
      return;
  }
}

void AppendEncoded(std::string& out, std::u16string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::kJson) return AppendJsonString(out, text);
  AppendEncodedContent(out, text, encoding);
}

}  // namespace msgtool
