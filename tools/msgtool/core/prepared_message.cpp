// Prepared messages: the formatter's layout of a text with its literal
// stretches encoded once, the checks that keep a prepared rendering equal to
// the formatter's, and the per-thread cache that falls back to the formatter.
#include "tools/msgtool/core/prepared_message.h"

#include <cstring>

#include "common/utf8.h"

namespace msgtool {

std::optional<PreparedMessage> PreparedMessage::Of(std::u16string_view text,
                                                   const FormatOptions& options,
                                                   TextEncoding encoding) {
  std::optional<MessageLayout> layout = LayOutMessageText(text, options);
  if (!layout) return std::nullopt;
  PreparedMessage prepared;
  prepared.m_encoding = encoding;
  const std::u16string_view literal = layout->literal;
  std::size_t from = 0;
  // The stretch up to `to`, before insert `insert` (0: the end).
  auto close = [&](std::size_t to, unsigned insert) {
    const std::u16string_view stretch = literal.substr(from, to - from);
    if (!stretch.empty()) {
      // A pair, or a CR LF, could form with an argument beside it.
      const bool afterInsert = !prepared.m_stretches.empty();
      if (afterInsert && common::IsLowSurrogate(stretch.front())) return false;
      if (insert != 0 && (common::IsHighSurrogate(stretch.back()) ||
                          (JoinsCrLf(encoding) && stretch.back() == u'\r')))
        return false;
    }
    Stretch out{{}, insert};
    AppendEncodedContent(out.encoded, stretch, encoding);
    prepared.m_stretches.push_back(std::move(out));
    from = to;
    return true;
  };
  for (const MessageLayout::Gap& gap : layout->gaps) {
    if (!close(gap.at, gap.insert)) return std::nullopt;
  }
  if (!close(literal.size(), 0)) return std::nullopt;
  prepared.m_units = literal.size();
  if (encoding == TextEncoding::kJson) {
    prepared.m_stretches.front().encoded.insert(0, 1, '"');
    prepared.m_stretches.back().encoded += '"';
  }
  for (const Stretch& stretch : prepared.m_stretches)
    prepared.m_encodedBytes += stretch.encoded.size();
  return prepared;
}

// An argument that could pair with the text beside it (a surrogate at an
// end), or join its LF (a CR last), is left to the formatter.
bool PreparedMessage::Fits(const std::u16string& arg) const {
  return arg.empty() ||
         !(common::IsLowSurrogate(arg.front()) || common::IsHighSurrogate(arg.back()) ||
           (JoinsCrLf(m_encoding) && arg.back() == u'\r'));
}

template <typename Argument>
bool PreparedMessage::Fits(const std::vector<Argument>& args) const {
  std::size_t units = m_units;
  for (const Stretch& stretch : m_stretches) {
    if (stretch.insert == 0) continue;
    if (stretch.insert > args.size()) return false;
    const Argument& arg = args[stretch.insert - 1];
    if constexpr (std::is_same_v<Argument, EscapedArgument>) {
      units += arg.units;  // ASCII: no surrogates, and JSON only
    } else {
      if (!Fits(arg)) return false;
      units += arg.size();
    }
  }
  return units <= kMaxOutputUnits;
}

bool PreparedMessage::Append(const std::vector<std::u16string>& args, std::string& out) const {
  if (!Fits(args)) return false;
  for (const Stretch& stretch : m_stretches) {
    out += stretch.encoded;
    if (stretch.insert != 0) AppendEncodedContent(out, args[stretch.insert - 1], m_encoding);
  }
  return true;
}

// The arguments' lengths are known: the output grows once and the stretches
// are copied into it.
bool PreparedMessage::Append(const std::vector<EscapedArgument>& args, std::string& out) const {
  if (m_encoding != TextEncoding::kJson || !Fits(args)) return false;
  std::size_t bytes = m_encodedBytes;
  for (const Stretch& stretch : m_stretches)
    if (stretch.insert != 0) bytes += args[stretch.insert - 1].json.size();
  const std::size_t start = out.size();
  out.resize(start + bytes);
  char* to = out.data() + start;
  auto copy = [&to](std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    to += text.size();
  };
  for (const Stretch& stretch : m_stretches) {
    copy(stretch.encoded);
    if (stretch.insert != 0) copy(args[stretch.insert - 1].json);
  }
  return true;
}

PreparedMessage PreparedMessage::Framed(std::string_view before, std::string_view after) const {
  PreparedMessage framed = *this;
  framed.m_stretches.front().encoded.insert(0, before);
  framed.m_stretches.back().encoded.append(after);
  framed.m_encodedBytes += before.size() + after.size();
  return framed;
}

bool PreparedMessage::AppendMessage(const Message& message, const PreparedMessage* prepared,
                                    const std::vector<std::u16string>& args,
                                    const FormatOptions& options, TextEncoding encoding,
                                    std::u16string& formatted, std::string& out,
                                    std::string& error) {
  if (prepared && prepared->Append(args, out)) return true;
  if (!FormatMessageText(message.text, args, options, formatted, error)) return false;
  AppendEncoded(out, formatted, encoding);
  return true;
}

PreparedMessages::PreparedMessages(TextEncoding encoding, const FormatOptions& options)
    : m_encoding(encoding), m_options(options) {}

const PreparedMessage* PreparedMessages::Find(const Message& message) {
  auto found = m_prepared.find(&message);
  if (found == m_prepared.end())
    found = m_prepared.emplace(&message, PreparedMessage::Of(message.text, m_options, m_encoding))
                .first;
  return found->second ? &*found->second : nullptr;
}

bool PreparedMessages::Append(const Message& message, const std::vector<std::u16string>& args,
                              const FormatOptions& options, std::string& out, std::string& error) {
  return PreparedMessage::AppendMessage(message, Find(message), args, options, m_encoding,
                                        m_formatted, out, error);
}

}  // namespace msgtool
