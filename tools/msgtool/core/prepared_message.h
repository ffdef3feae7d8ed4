// A message text prepared once for rendering many times into one output
// encoding (text_encoding.h), and the per-thread cache of prepared messages
// that `render` and `evtx` share.
//
// PreparedMessage: the formatter lays the text out once (format.h:
// LayOutMessageText, the formatter's own walk, so its escape rules exist
// once) and the text between the inserts is encoded then; each call only
// appends those encoded stretches and its encoded arguments. The result is
// byte for byte FormatMessageText followed by AppendEncoded. Where an
// argument could change the result beyond its own place (a surrogate that
// could pair with the text beside it, a CR that could join an LF, a text
// grown too long, a missing argument) the prepared form declines and the
// formatter decides.
//
// PreparedMessages: each message's prepared form, made when it is first
// asked for; Append gives finished text or the formatter's reason, never
// anything between. Not thread-safe: one per thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/text_encoding.h"

namespace msgtool {

class PreparedMessage {
 public:
  // An argument already in the output's form: ASCII text escaped as
  // AppendJsonStringContent escapes it (ReadStringAsWritten), without quotes,
  // and the length in UTF-16 units of the text it stands for (kJson only).
  struct EscapedArgument {
    std::string_view json;
    std::size_t units = 0;
  };

  // Nothing where every call needs the formatter: see LayOutMessageText,
  // and a surrogate or (for an encoding that joins CR LF) a CR of the text beside an insert.
  static std::optional<PreparedMessage> Of(std::u16string_view text, const FormatOptions& options,
                                           TextEncoding encoding);

  // Appends the text with `args` in the encoding; false, with nothing
  // appended, where the formatter must decide.
  [[nodiscard]] bool Append(const std::vector<std::u16string>& args, std::string& out) const;
  // The same with arguments already escaped (kJson), the output grown once.
  [[nodiscard]] bool Append(const std::vector<EscapedArgument>& args, std::string& out) const;

  // The same text framed: `before` and `after` appended around it on every
  // call (render's output line around the text), copied with it.
  PreparedMessage Framed(std::string_view before, std::string_view after) const;

  // Appends `message` rendered with `args` (formatted with `options`) in
  // `encoding`: through `prepared`, its prepared form in that encoding (null
  // when it has none), where that takes the arguments, else through the
  // formatter (`formatted` its scratch space). True, or false with `error`
  // saying why the formatter fails and `out` as it was.
  [[nodiscard]] static bool AppendMessage(const Message& message, const PreparedMessage* prepared,
                                          const std::vector<std::u16string>& args,
                                          const FormatOptions& options, TextEncoding encoding,
                                          std::u16string& formatted, std::string& out,
                                          std::string& error);

 private:
  // Whether the arguments can go into the prepared form.
  template <typename Argument>
  bool Fits(const std::vector<Argument>& args) const;
  bool Fits(const std::u16string& arg) const;

  // The encoded text up to an insert (the first and the last with what
  // frames the whole text).
  struct Stretch {
    std::string encoded;
    unsigned insert = 0;  // 1-99 after it, or 0 for the last stretch
  };
  TextEncoding m_encoding = TextEncoding::kJson;
  std::vector<Stretch> m_stretches;
  std::size_t m_units = 0;         // UTF-16 units of the text without its inserts
  std::size_t m_encodedBytes = 0;  // the stretches' bytes
};

class PreparedMessages {
 public:
  // For texts in `encoding`, formatted with the line width and insert mode
  // of `options` (a message's pointer size comes with each call).
  PreparedMessages(TextEncoding encoding, const FormatOptions& options);

  TextEncoding Encoding() const { return m_encoding; }

  // The prepared form of `message`, made on the first call; null where only
  // the formatter renders it. Valid as long as the cache and the message.
  const PreparedMessage* Find(const Message& message);

  // Appends `message` rendered with `args` (formatted with `options`, of
  // the cache's width and insert mode) in the encoding (AppendMessage).
  [[nodiscard]] bool Append(const Message& message, const std::vector<std::u16string>& args,
                            const FormatOptions& options, std::string& out, std::string& error);

 private:
  TextEncoding m_encoding;
  FormatOptions m_options;
  std::unordered_map<const Message*, std::optional<PreparedMessage>> m_prepared;
  std::u16string m_formatted;
};

}  // namespace msgtool
