// A message text prepared for rendering many times into JSON, as `render`
// does with its default options (line width 0, inserts replaced): the text
// between the inserts is escaped once, and each event only appends those
// pieces and its escaped arguments (or arguments that arrive already
// escaped, as render reads them). The result is byte for byte what
// FormatMessageText followed by AppendJsonString gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

class JsonTemplate {
 public:
  // An argument already in the output's form: ASCII text escaped as
  // AppendJsonStringContent escapes it (ReadStringAsWritten), without quotes,
  // and the length in UTF-16 units of the text it stands for.
  struct EscapedArgument {
    std::string_view json;
    std::size_t units = 0;
  };

  // Nothing when the text needs the general formatter: a typed insert
  // (%N!format!), a lone % at the end, or a surrogate next to an insert.
  // `before` and `after` frame the JSON string wherever it is appended
  // (render's output line around it).
  static std::optional<JsonTemplate> Of(std::u16string_view text, std::string_view before = {},
                                        std::string_view after = {});

  // Appends the JSON string (quotes included, in its frame) of the text with
  // `args`.
  // False, with nothing appended, where the general formatter must decide:
  // an insert whose argument is missing, an argument that starts or ends
  // with a surrogate, or a text that grows too long.
  [[nodiscard]] bool Append(const std::vector<std::u16string>& args, std::string& out) const;
  // The same with arguments already escaped.
  [[nodiscard]] bool Append(const std::vector<EscapedArgument>& args, std::string& out) const;

 private:
  // Whether the arguments can go into the template: every insert has its
  // argument, none has a surrogate at an end, the text is not too long.
  template <typename Argument>
  bool Fits(const std::vector<Argument>& args) const;

  struct Piece {
    std::string json;     // escaped text before the insert (the first and the
                          // last with the frame and the quotes)
    unsigned insert = 0;  // 1-99, or 0 for the final piece
  };
  std::vector<Piece> m_pieces;
  std::size_t m_units = 0;      // UTF-16 units of the text without its inserts
  std::size_t m_jsonBytes = 0;  // the pieces' bytes
};

}  // namespace msgtool
