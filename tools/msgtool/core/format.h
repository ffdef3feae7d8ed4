// The message formatter: a message text and an argument array of strings
// made into the text FormatMessageW gives for FORMAT_MESSAGE_FROM_HMODULE |
// FORMAT_MESSAGE_ARGUMENT_ARRAY, with the line-width field and
// FORMAT_MESSAGE_IGNORE_INSERTS as options.
//
// What it renders:
//   %1 .. %99          the argument, or %N!printf-format! with the argument's
//                      text converted as the format asks (a number for d i u
//                      o x X c C p, a string for s S); a * in the format takes
//                      the next argument as width or precision
//   %0                 ends the text there (no final line break)
//   %n  %r  %t         line break (CR LF), carriage return, tab
//   %%  %.  %!  %<sp>  percent, period, exclamation mark, a space that line
//                      wrapping never breaks at; % and any other character
//                      gives that character
//   line breaks        CR LF, CR or LF in the text: CR LF when the width is
//                      0; a space (where lines may break) otherwise
//   width 1-254        lines wrapped at that many units; 255: never wrapped
// Where the platform fails the call, the formatter fails with a reason: a
// lone % at the end of the text, a format without its closing !, an insert
// whose argument is missing, a number argument that is not a number. The
// printf conversion n (which makes the platform write to memory) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

enum class InsertMode { kReplace, kIgnore };

// The line-width field: 0 keeps the text's line breaks; 1 to 254 wraps lines
// at that width; kNoWrapWidth turns line breaks into spaces without wrapping.
constexpr unsigned kNoWrapWidth = 255;

// The longest text one call may produce, in UTF-16 units: a longer one
// fails instead of filling memory.
constexpr std::size_t kMaxOutputUnits = std::size_t{1} << 24;

struct FormatOptions {
  unsigned maxWidth = 0;
  InsertMode inserts = InsertMode::kReplace;
  // The size of one argument-array element (DWORD_PTR) in the process that
  // formats: 32 or 64. It decides what numbers the typed inserts can hold
  // and how %p is written.
  unsigned pointerBits = 64;
};

// Renders `text` with `args` (argument 1 is args[0]) into `out`, replacing
// its contents. Returns false, with `error` saying why, where the platform
// fails the call; `out` is then unspecified.
[[nodiscard]] bool FormatMessageText(std::u16string_view text,
                                     const std::vector<std::u16string>& args,
                                     const FormatOptions& options, std::u16string& out,
                                     std::string& error);

// The insert sequences a text uses, for signatures and counts: the highest
// insert number (0 when none) and each distinct sequence in order of its
// number, as "%N" or "%N!format!" (a plain !s! written as %N).
struct InsertSignature {
  unsigned highest = 0;
  std::vector<std::u16string> sequences;
  // "%1 %2!x! %3", or "" when the text has no insert.
  std::u16string Text() const;
  bool operator==(const InsertSignature& other) const {
    return highest == other.highest && sequences == other.sequences;
  }
  bool operator!=(const InsertSignature& other) const { return !(*this == other); }
};
InsertSignature InsertsOf(std::u16string_view text);

// A message text laid out once for many argument arrays: what the formatter
// writes of the text itself, and where each argument goes. FormatMessageText
// with arguments gives `literal` with args[insert - 1] put at each gap's
// offset (gaps in order of their offsets; one offset may hold several).
struct MessageLayout {
  struct Gap {
    std::size_t at = 0;   // offset in `literal`
    unsigned insert = 0;  // 1-99
  };
  std::u16string literal;
  std::vector<Gap> gaps;
};
// The layout of `text` under `options`, made by the formatter's own walk of
// the text; nothing where an argument could change what the text around it
// becomes or whether the call fails: lines wrapped (width 1-254), a typed
// insert (%N!format!), or a text the formatter refuses (a lone % at the end).
std::optional<MessageLayout> LayOutMessageText(std::u16string_view text,
                                               const FormatOptions& options);

}  // namespace msgtool
