// The forms msgtool writes UTF-16 text in (a message's text, a record's
// fields): one function per form, used for whole texts and for the pieces
// of a prepared message alike (prepared_message.h), so that a text written
// in pieces is byte for byte the text written at once.
#pragma once

#include <string>
#include <string_view>

namespace msgtool {

enum class TextEncoding {
  // A JSON string, quotes included (json_writer.h: AppendJsonString).
  kJson,
  // UTF-8 with the text's line breaks as they stand (CR LF in a message).
  kUtf8,
  // UTF-8 with each CR LF written as LF, this system's line break.
  kUtf8Lf,
  // XML character data: & < > escaped, CR and the other control characters
  // but LF and tab as character references (which XML would otherwise
  // change or refuse), an unpaired surrogate as U+FFFD.
  kXml,
};

// Appends `text` in `encoding`. UTF-8 writes an unpaired surrogate as it
// stands (its three-byte form), as the platform's converters do.
void AppendEncoded(std::string& out, std::u16string_view text, TextEncoding encoding);

// The same without what frames a whole text (a JSON string's quotes): the
// form of a piece of a text.
void AppendEncodedContent(std::string& out, std::u16string_view text, TextEncoding encoding);

}  // namespace msgtool
