// The forms msgtool writes UTF-16 text in (a message's text, a record's
// fields): one function per form, used for whole texts and for the pieces
// of a prepared message alike (prepared_message.h), so that a text written
// in pieces is byte for byte the text written at once. Every form is
// well-formed output for any text: an unpaired surrogate is written as the
// form's rule for it says, never as bytes that are no UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace msgtool {

enum class TextEncoding {
  // A JSON string, quotes included (json_writer.h: an unpaired surrogate
  // as \uXXXX).
  kJson,
  // UTF-8 with the text's line breaks as they stand (CR LF in a message);
  // an unpaired surrogate as U+FFFD (common/utf8.h, LoneSurrogates::kReplaced).
  kUtf8,
  // The same with each CR LF written as LF, this system's line break.
  kUtf8Lf,
  // UTF-8 for a terminal (common/terminal_text.h): CR LF and LF as LF, every
  // other control character shown (^[ for ESC, <U+009B> for a C1 control).
  kTerminal,
  // XML character data (common/xml_text.h): & < > escaped, CR as &#13;,
  // what XML cannot carry (unpaired surrogates, other control characters
  // but tab and LF, U+FFFE, U+FFFF) as U+FFFD.
  kXml,
};

// Whether `encoding` writes CR LF as one line break: a CR and an LF put side
// by side from two pieces of a text then differ from the two written apart.
inline bool JoinsCrLf(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf8Lf || encoding == TextEncoding::kTerminal;
}

// Appends `text` in `encoding`.
void AppendEncoded(std::string& out, std::u16string_view text, TextEncoding encoding);

// The same without what frames a whole text (a JSON string's quotes): the
// form of a piece of a text.
void AppendEncodedContent(std::string& out, std::u16string_view text, TextEncoding encoding);

}  // namespace msgtool
