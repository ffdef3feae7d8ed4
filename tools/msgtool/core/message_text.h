// The tokens of a message text as FormatMessageW reads it: the one scanner
// of the insert grammar, shared by the formatter (its rendering and its
// layout of prepared messages) and the insert signatures.
//   text         a run of units other than %, CR and LF
//   line break   CR LF, CR or LF of the text
//   insert       %1 to %99 (one or two digits, the first not 0), with its
//                format when ! follows the digits and another ! closes it;
//                a ! that nothing closes is not part of the insert
//   escape       % and any other unit: %0 %n %r %t %% %. %! %<space> ...
//   lone %       a % that ends the text
// Each user decides what a token means to it: the formatter stops at %0 and
// fails at a lone % or an unclosed format, the signatures look at inserts
// only, wherever they stand.
#pragma once

#include <string_view>

namespace msgtool {

inline bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

struct TextToken {
  enum class Kind { kText, kLineBreak, kInsert, kEscape, kLonePercent };
  // An insert's format: none (no ! after the digits), closed, or a ! that
  // no other ! closes.
  enum class Format { kNone, kClosed, kUnclosed };

  Kind kind = Kind::kText;
  std::u16string_view source;  // the units of the text the token covers
  unsigned insert = 0;         // kInsert: 1-99
  Format format = Format::kNone;
  std::u16string_view formatText;  // kInsert, Format::kClosed: between the !s
  char16_t escaped = 0;            // kEscape: the unit after the %

  // kInsert: "%N" as written (the % and the digits, without the format).
  std::u16string_view Sequence() const { return source.substr(0, insert < 10 ? 2 : 3); }
};

class TextScanner {
 public:
  explicit TextScanner(std::u16string_view text) : m_text(text) {}

  // The next token; false at the end of the text.
  bool Next(TextToken& token) {
    if (m_at == m_text.size()) return false;
    const std::size_t start = m_at;
    const char16_t c = m_text[m_at];
    token.format = TextToken::Format::kNone;
    if (c == u'\r' || c == u'\n') {
      token.kind = TextToken::Kind::kLineBreak;
      ++m_at;
      if (c == u'\r' && m_at < m_text.size() && m_text[m_at] == u'\n') ++m_at;
    } else if (c != u'%') {
      token.kind = TextToken::Kind::kText;
      ++m_at;
      while (m_at < m_text.size() && m_text[m_at] != u'%' && m_text[m_at] != u'\r' &&
             m_text[m_at] != u'\n')
        ++m_at;
    } else if (m_at + 1 == m_text.size()) {
      token.kind = TextToken::Kind::kLonePercent;
      ++m_at;
    } else if (const char16_t next = m_text[m_at + 1]; next >= u'1' && next <= u'9') {
      token.kind = TextToken::Kind::kInsert;
      token.insert = static_cast<unsigned>(next - u'0');
      m_at += 2;
      if (m_at < m_text.size() && IsDecimalDigit(m_text[m_at])) {
        token.insert = token.insert * 10 + static_cast<unsigned>(m_text[m_at] - u'0');
        ++m_at;
      }
      if (m_at < m_text.size() && m_text[m_at] == u'!') {
        const std::size_t close = m_text.find(u'!', m_at + 1);
        if (close == std::u16string_view::npos) {
          token.format = TextToken::Format::kUnclosed;
        } else {
          token.format = TextToken::Format::kClosed;
          token.formatText = m_text.substr(m_at + 1, close - m_at - 1);
          m_at = close + 1;
        }
      }
    } else {
      token.kind = TextToken::Kind::kEscape;
      token.escaped = next;
      m_at += 2;
    }
    token.source = m_text.substr(start, m_at - start);
    return true;
  }

 private:
  std::u16string_view m_text;
  std::size_t m_at = 0;
};

}  // namespace msgtool
