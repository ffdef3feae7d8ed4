// Text read from outside (an event log's strings and names) shown on a
// terminal: the one rule of the tree's text outputs for the characters a
// terminal would act on instead of showing. UTF-16 text is written as UTF-8
// (common/utf8.h, an unpaired surrogate as U+FFFD) with
//   - TAB as it stands;
//   - each line break (CR LF, or LF) as LF followed by the caller's
//     indentation, so that a value of several lines stays in its place;
//   - every other C0 control (U+0000-U+001F: ESC, BEL, a CR alone, ...) and
//     DEL in caret notation, as less and cat -v show them: ^@ ^A ... ^Z ^[
//     ^\ ^] ^^ ^_, and ^? for DEL; ESC[31m is shown as ^[[31m and colours
//     nothing;
//   - each C1 control (U+0080-U+009F, among them CSI U+009B) as <U+009B>,
//     as less shows them.
// Nothing of the text can then move the cursor, change colours or titles,
// or ring the bell; what it holds stays readable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/utf8.h"

namespace common {

// Whether the terminal rule writes `unit` other than as its UTF-8.
inline bool IsTerminalControl(char16_t unit) {
  return (unit < 0x20 && unit != u'\t') || (unit >= 0x7F && unit <= 0x9F);
}

// Appends `text` by the rule above, `indent` after each line break.
inline void AppendTerminalText(std::string& out, std::u16string_view text,
                               std::string_view indent = {}) {
  std::size_t plain = 0;  // where the run of units written as UTF-8 starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (!IsTerminalControl(unit)) continue;
    AppendUtf8(out, text.substr(plain, i - plain), LoneSurrogates::kReplaced);
    if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    if (text[i] == u'\n') {
      out += '\n';
      out += indent;
    } else if (unit < 0x20) {
      out += '^';
      out += static_cast<char>(unit + 0x40);
    } else if (unit == 0x7F) {
      out += "^?";
    } else {
      out += "<U+";
      AppendHex(out, unit, HexCase::kUpper, HexPrefix::kNone, 4);
      out += '>';
    }
    plain = i + 1;
  }
  AppendUtf8(out, text.substr(plain), LoneSurrogates::kReplaced);
}

// The same for UTF-8 text (a reason msgtool gives, which may quote a
// log's names); bytes that are not UTF-8 are written as U+FFFD.
inline void AppendTerminalText(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(utf8, i);
    if (!sequence.wellFormed) {
      AppendUtf8(out, kReplacementCharacter);
    } else if (sequence.codePoint < 0x10000 &&
               IsTerminalControl(static_cast<char16_t>(sequence.codePoint))) {
      const char16_t unit = static_cast<char16_t>(sequence.codePoint);
      AppendTerminalText(out, std::u16string_view(&unit, 1));
    } else {
      out.append(utf8.substr(i, sequence.length));
    }
    i += sequence.length;
  }
}

}  // namespace common
