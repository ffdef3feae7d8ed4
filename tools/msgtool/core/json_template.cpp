#include "tools/msgtool/core/json_template.h"

#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

namespace {

constexpr std::size_t kMaxOutputUnits = std::size_t{1} << 24;  // as FormatMessageText

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

std::string JsonContent(std::u16string_view text) {
  std::string out;
  AppendJsonStringContent(out, text);
  return out;
}

}  // namespace

std::optional<JsonTemplate> JsonTemplate::Of(std::u16string_view text) {
  JsonTemplate t;
  std::u16string literal;  // the rendered text since the last insert
  auto close = [&](unsigned insert) {
    if (!literal.empty() && (IsLowSurrogate(literal.front()) || IsHighSurrogate(literal.back())))
      return false;  // a pair could form with an argument: the general path decides
    t.units_ += literal.size();
    t.pieces_.push_back({JsonContent(literal), insert});
    literal.clear();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      literal += u"\r\n";
      continue;
    }
    if (c != u'%') {
      literal += c;
      continue;
    }
    if (i + 1 == text.size()) return std::nullopt;
    char16_t next = text[++i];
    if (next >= u'1' && next <= u'9') {
      unsigned number = static_cast<unsigned>(next - u'0');
      if (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9')
        number = number * 10 + static_cast<unsigned>(text[++i] - u'0');
      if (i + 1 < text.size() && text[i + 1] == u'!') return std::nullopt;
      if (!close(number)) return std::nullopt;
      continue;
    }
    if (next == u'0') break;
    literal += next == u'n' ? std::u16string_view(u"\r\n")
               : next == u'r' ? std::u16string_view(u"\r")
               : next == u't' ? std::u16string_view(u"\t")
                              : std::u16string_view(&text[i], 1);
  }
  if (!close(0)) return std::nullopt;
  return t;
}

bool JsonTemplate::Append(const std::vector<std::u16string>& args, std::string& out) const {
  std::size_t units = units_;
  for (const Piece& piece : pieces_) {
    if (piece.insert == 0) continue;
    if (piece.insert > args.size()) return false;
    const std::u16string& arg = args[piece.insert - 1];
    if (!arg.empty() && (IsLowSurrogate(arg.front()) || IsHighSurrogate(arg.back()))) return false;
    units += arg.size();
  }
  if (units > kMaxOutputUnits) return false;
  out += '"';
  for (const Piece& piece : pieces_) {
    out += piece.json;
    if (piece.insert != 0) AppendJsonStringContent(out, args[piece.insert - 1]);
  }
  out += '"';
  return true;
}

}  // namespace msgtool
