// A message text prepared for rendering into JSON many times
// (json_template.h): the escaped text between the inserts kept as pieces,
// and each event's arguments appended between them, escaped or as they
// arrived already escaped.

#include "tools/msgtool/core/json_template.h"

#include <cstring>

#include "common/utf8.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/core/message_text.h"

namespace msgtool {

namespace {

std::string JsonContent(std::u16string_view text) {
  std::string out;
  AppendJsonStringContent(out, text);
  return out;
}

// What Append needs of an argument: its length in units, or nothing where
// the general formatter must decide (a surrogate at either end, which could
// form a pair with the text beside it).
std::optional<std::size_t> UnitsOf(const std::u16string& arg) {
  if (!arg.empty() && (common::IsLowSurrogate(arg.front()) || common::IsHighSurrogate(arg.back())))
    return std::nullopt;
  return arg.size();
}
std::optional<std::size_t> UnitsOf(const JsonTemplate::EscapedArgument& arg) {
  return arg.units;  // ASCII: no surrogates
}

}  // namespace

std::optional<JsonTemplate> JsonTemplate::Of(std::u16string_view text, std::string_view before,
                                             std::string_view after) {
  JsonTemplate t;
  std::u16string literal;  // the rendered text since the last insert
  auto close = [&](unsigned insert) {
    if (!literal.empty() &&
        (common::IsLowSurrogate(literal.front()) || common::IsHighSurrogate(literal.back())))
      return false;  // a pair could form with an argument: the general path decides
    t.m_units += literal.size();
    t.m_pieces.push_back({JsonContent(literal), insert});
    literal.clear();
    return true;
  };
  TextScanner scanner(text);
  TextPiece piece;
  bool ended = false;  // at %0
  while (!ended && scanner.Next(piece)) {
    switch (piece.kind) {
      case TextPiece::Kind::kText:
        literal += piece.source;
        break;
      case TextPiece::Kind::kLineBreak:
        literal += u"\r\n";
        break;
      case TextPiece::Kind::kLonePercent:
        return std::nullopt;
      case TextPiece::Kind::kInsert:
        if (piece.format != TextPiece::Format::kNone || !close(piece.insert)) return std::nullopt;
        break;
      case TextPiece::Kind::kEscape:
        switch (piece.escaped) {
          case u'0':
            ended = true;
            break;
          case u'n':
            literal += u"\r\n";
            break;
          case u'r':
            literal += u'\r';
            break;
          case u't':
            literal += u'\t';
            break;
          default:
            literal += piece.escaped;
            break;
        }
        break;
    }
  }
  if (!close(0)) return std::nullopt;
  t.m_pieces.front().json.insert(0, std::string(before) + '"');
  t.m_pieces.back().json.append(1, '"').append(after);
  for (const Piece& p : t.m_pieces) t.m_jsonBytes += p.json.size();
  return t;
}

template <typename Argument>
bool JsonTemplate::Fits(const std::vector<Argument>& args) const {
  std::size_t units = m_units;
  for (const Piece& piece : m_pieces) {
    if (piece.insert == 0) continue;
    if (piece.insert > args.size()) return false;
    const std::optional<std::size_t> argUnits = UnitsOf(args[piece.insert - 1]);
    if (!argUnits) return false;
    units += *argUnits;
  }
  return units <= kMaxOutputUnits;
}

bool JsonTemplate::Append(const std::vector<std::u16string>& args, std::string& out) const {
  if (!Fits(args)) return false;
  for (const Piece& piece : m_pieces) {
    out += piece.json;
    if (piece.insert != 0) AppendJsonStringContent(out, args[piece.insert - 1]);
  }
  return true;
}

// The arguments' lengths are known: the line grows once and the pieces are
// copied into it.
bool JsonTemplate::Append(const std::vector<EscapedArgument>& args, std::string& out) const {
  if (!Fits(args)) return false;
  std::size_t bytes = m_jsonBytes;
  for (const Piece& piece : m_pieces)
    if (piece.insert != 0) bytes += args[piece.insert - 1].json.size();
  const std::size_t start = out.size();
  out.resize(start + bytes);
  char* to = out.data() + start;
  auto copy = [&to](std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    to += text.size();
  };
  for (const Piece& piece : m_pieces) {
    copy(piece.json);
    if (piece.insert != 0) copy(args[piece.insert - 1].json);
  }
  return true;
}

}  // namespace msgtool
