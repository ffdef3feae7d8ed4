// The message formatter (format.h): the insert grammar scanned once, each
// %N!format! converted as printf would convert the argument, the escapes
// and line breaks written, lines wrapped at the line width, and the failures
// the platform has given as reasons; and an insert signature read from a
// text for the diff.

#include "tools/msgtool/core/format.h"

#include "common/code_page_1252.h"
#include "tools/msgtool/core/message_text.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace msgtool {

namespace {

// The bound on widths and precisions: beyond it a call fails instead of
// filling memory (as beyond kMaxOutputUnits).
constexpr unsigned kMaxFieldWidth = 99999;

std::string Number(unsigned n) { return std::to_string(n); }

// ---- Output with line wrapping -------------------------------------------------

class Output {
 public:
  Output(std::u16string& out, unsigned width)
      : m_out(out), m_width(width), m_wraps(width != 0 && width != kNoWrapWidth) {
    m_out.clear();
  }

  // A character of the message text. Spaces that stand for a space or a
  // line break of the text are where a line may break.
  void Literal(char16_t c, bool breakable = false) {
    if (breakable) {
      if (m_runEnd != m_out.size() || m_runStart == kNone) m_runStart = m_out.size();
      m_out += c;
      m_runEnd = m_out.size();
    } else {
      m_out += c;
    }
    Wrap();
  }
  // Characters of the text without line breaks, percent signs or (when
  // lines wrap) spaces: appended at once when lines never wrap.
  void Run(std::u16string_view text) {
    if (!m_wraps) {
      m_out += text;
      return;
    }
    for (char16_t c : text) Literal(c, c == u' ');
  }
  // An insert (or an insert sequence kept as it stands): never broken inside.
  void Unbroken(std::u16string_view text) {
    m_out += text;
    Wrap();
  }
  void LineBreak() {
    m_out += u"\r\n";
    NewLine();
  }
  void CarriageReturn() {
    m_out += u'\r';
    NewLine();
  }
  // A line break of the message text itself.
  void TextLineBreak() {
    if (m_width == 0) {
      m_out += u"\r\n";
    } else {
      Literal(u' ', true);
    }
  }
  bool TooLong() const { return m_out.size() > kMaxOutputUnits; }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  void NewLine() {
    m_lineStart = m_out.size();
    m_runStart = m_runEnd = kNone;
  }

  // Once a line reaches the width it breaks at its last run of breakable
  // spaces, which the line break replaces; a line without one breaks where
  // it stands. One check per character or insert appended.
  void Wrap() {
    if (!m_wraps || m_out.size() - m_lineStart < m_width) return;
    if (m_runStart != kNone && m_runStart >= m_lineStart) {
      m_out.replace(m_runStart, m_runEnd - m_runStart, u"\r\n");
      m_lineStart = m_runStart + 2;
      m_runStart = m_runEnd = kNone;
    } else {
      LineBreak();
    }
  }

  std::u16string& m_out;
  unsigned m_width;
  bool m_wraps;
  std::size_t m_lineStart = 0;
  std::size_t m_runStart = kNone, m_runEnd = kNone;
};

// ---- printf formats ---------------------------------------------------------------

enum class Size { kDefault, kShort, kLong, kLongLong, kPointer };

// The fields of one printf conversion: flags, width, precision, size prefix and
// where the conversion letter stands.
struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  bool widthFromArgument = false, precisionFromArgument = false;
  std::optional<unsigned> width, precision;
  Size size = Size::kDefault;
  bool ansiPrefix = false, widePrefix = false;           // h, or l / w
  std::size_t conversionAt = std::u16string_view::npos;  // npos: the format has none
};

// Digits of a width or precision; false when they run past the bound.
bool ReadCount(std::u16string_view format, std::size_t& i, unsigned& value) {
  value = 0;
  while (i < format.size() && IsDecimalDigit(format[i])) {
    value = value * 10 + static_cast<unsigned>(format[i] - u'0');
    if (value > kMaxFieldWidth) return false;
    ++i;
  }
  return true;
}

bool StartsWith(std::u16string_view text, std::size_t at, std::u16string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

bool ParseConversion(std::u16string_view format, Conversion& fields) {
  std::size_t i = 0;
  for (; i < format.size(); ++i) {
    char16_t c = format[i];
    if (c == u'-') {
      fields.left = true;
    } else if (c == u'+') {
      fields.plus = true;
    } else if (c == u' ') {
      fields.space = true;
    } else if (c == u'#') {
      fields.alternate = true;
    } else if (c == u'0') {
      fields.zero = true;
    } else {
      break;
    }
  }
  unsigned count = 0;
  if (i < format.size() && format[i] == u'*') {
    fields.widthFromArgument = true;
    ++i;
  } else if (i < format.size() && IsDecimalDigit(format[i])) {
    if (!ReadCount(format, i, count)) return false;
    fields.width = count;
  }
  if (i < format.size() && format[i] == u'.') {
    ++i;
    if (i < format.size() && format[i] == u'*') {
      fields.precisionFromArgument = true;
      ++i;
    } else {
      if (!ReadCount(format, i, count)) return false;
      fields.precision = count;
    }
  }
  if (StartsWith(format, i, u"I64") || StartsWith(format, i, u"ll")) {
    fields.size = Size::kLongLong;
    i += format[i] == u'I' ? 3 : 2;
  } else if (StartsWith(format, i, u"I32")) {
    fields.size = Size::kLong;
    i += 3;
  } else if (StartsWith(format, i, u"hh")) {
    fields.size = Size::kShort;
    fields.ansiPrefix = true;
    i += 2;
  } else if (i < format.size()) {
    switch (format[i]) {
      case u'h':
        fields.size = Size::kShort;
        fields.ansiPrefix = true;
        ++i;
        break;
      case u'l':
      case u'w':
        fields.size = Size::kLong;
        fields.widePrefix = true;
        ++i;
        break;
      case u'j':
        fields.size = Size::kLongLong;
        ++i;
        break;
      case u'I':
      case u'z':
      case u't':
        fields.size = Size::kPointer;
        ++i;
        break;
      default:
        break;
    }
  }
  if (i < format.size()) fields.conversionAt = i;
  return true;
}

// "42", "-7", "0x1F": the number an argument's text stands for, as the
// two's complement 64-bit value; nothing when the text is not a number.
std::optional<std::uint64_t> ParseNumberArgument(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  unsigned base = 10;
  if (text.size() - i > 2 && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    unsigned digit;
    if (IsDecimalDigit(c)) {
      digit = static_cast<unsigned>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = static_cast<unsigned>(c - u'a') + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = static_cast<unsigned>(c - u'A') + 10;
    } else {
      return std::nullopt;
    }
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) {
    if (value > (std::uint64_t{1} << 63)) return std::nullopt;
    value = ~value + 1;
  }
  return value;
}

std::u16string Digits(std::uint64_t magnitude, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<char16_t>(digits[magnitude % base]));
    magnitude /= base;
  } while (magnitude);
  return out;
}

void Pad(std::u16string& out, std::u16string_view prefix, std::u16string_view body,
         const Conversion& fields, bool zeroPadding) {
  std::size_t length = prefix.size() + body.size();
  std::size_t fill = fields.width && *fields.width > length ? *fields.width - length : 0;
  if (fields.left) {
    out.append(prefix).append(body).append(fill, u' ');
  } else if (zeroPadding && fields.zero) {
    out.append(prefix).append(fill, u'0').append(body);
  } else {
    out.append(fill, u' ').append(prefix).append(body);
  }
}

class InsertFormatter {
 public:
  InsertFormatter(const std::vector<std::u16string>& args, const FormatOptions& options,
                  std::string& error)
      : m_args(args), m_options(options), m_error(error) {}

  // The argument of a plain insert %N; null, with the error set, when missing.
  const std::u16string* Plain(unsigned number) {
    m_number = number;
    m_next = number - 1;
    return Take();
  }

  // The text of insert `number` with `format`, appended to `out`.
  bool Format(unsigned number, std::u16string_view format, std::u16string& out) {
    m_number = number;
    m_next = number - 1;
    Conversion fields;
    if (!ParseConversion(format, fields)) {
      return Fail("its format asks for a width or precision above " + Number(kMaxFieldWidth));
    }
    if (fields.widthFromArgument) {
      std::int64_t width;
      if (!TakeCount(width)) return false;
      if (width < 0) {
        fields.left = true;
        width = -width;
      }
      if (width > kMaxFieldWidth)
        return Fail("its width argument is above " + Number(kMaxFieldWidth));
      fields.width = static_cast<unsigned>(width);
    }
    if (fields.precisionFromArgument) {
      std::int64_t precision;
      if (!TakeCount(precision)) return false;
      if (precision > kMaxFieldWidth)
        return Fail("its precision argument is above " + Number(kMaxFieldWidth));
      if (precision >= 0) fields.precision = static_cast<unsigned>(precision);
    }
    const std::u16string* argument = Take();
    if (!argument) return false;
    if (fields.conversionAt == std::u16string_view::npos) return true;  // nothing to write

    char16_t conversion = format[fields.conversionAt];
    std::u16string_view rest = format.substr(fields.conversionAt + 1);
    switch (conversion) {
      case u's':
      case u'S': {
        bool ansi = conversion == u's' ? fields.ansiPrefix : !fields.widePrefix;
        std::u16string_view text = *argument;
        if (fields.precision && *fields.precision < text.size())
          text = text.substr(0, *fields.precision);
        std::u16string body(text);
        if (ansi)
          std::transform(body.begin(), body.end(), body.begin(), common::ThroughCodePage1252);
        Pad(out, {}, body, fields, true);
        break;
      }
      case u'c':
      case u'C': {
        std::uint64_t value;
        if (!NumberOf(*argument, value)) return false;
        bool ansi = conversion == u'c' ? fields.ansiPrefix : !fields.widePrefix;
        char16_t c = ansi ? common::FromCodePage1252(static_cast<std::uint8_t>(value & 0xFF))
                          : static_cast<char16_t>(value & 0xFFFF);
        Pad(out, {}, std::u16string_view(&c, 1), fields, true);
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'o':
      case u'x':
      case u'X':
      case u'p': {
        std::uint64_t value;
        if (!NumberOf(*argument, value)) return false;
        FormatInteger(conversion, value, fields, out);
        break;
      }
      case u'n':
        return Fail("the printf conversion n (a count written to memory) is refused");
      default:
        // A conversion printf does not know is written as it stands.
        out += conversion;
        break;
    }
    out += rest;
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    m_error = "insert %" + Number(m_number) + ": " + what;
    return false;
  }

  const std::u16string* Take() {
    if (m_next >= m_args.size()) {
      Fail("no argument " + Number(static_cast<unsigned>(m_next + 1)) + " (" +
           Number(static_cast<unsigned>(m_args.size())) + " given)");
      return nullptr;
    }
    return &m_args[m_next++];
  }

  // The argument as the array element (DWORD_PTR) the platform would read.
  bool NumberOf(const std::u16string& argument, std::uint64_t& value) {
    std::optional<std::uint64_t> number = ParseNumberArgument(argument);
    if (!number) {
      Fail("argument " + Number(static_cast<unsigned>(m_next)) + " is not a number");
      return false;
    }
    value = m_options.pointerBits == 32 ? (*number & 0xFFFFFFFFu) : *number;
    return true;
  }

  bool TakeCount(std::int64_t& count) {
    const std::u16string* argument = Take();
    std::uint64_t value;
    if (!argument || !NumberOf(*argument, value)) return false;
    count = static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    return true;
  }

  unsigned Bits(Size size) const {
    switch (size) {
      case Size::kShort:
        return 16;
      case Size::kLongLong:
        return 64;
      case Size::kPointer:
        return m_options.pointerBits;
      case Size::kDefault:
      case Size::kLong:
        break;
    }
    return 32;
  }

  void FormatInteger(char16_t conversion, std::uint64_t value, const Conversion& fields,
                     std::u16string& out) const {
    if (conversion == u'p') {
      std::u16string digits = Digits(value, 16, true);
      std::u16string body(m_options.pointerBits / 4 -
                              std::min<std::size_t>(digits.size(), m_options.pointerBits / 4),
                          u'0');
      body += digits;
      Pad(out, {}, body, fields, false);
      return;
    }
    unsigned bits = Bits(fields.size);
    std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    value &= mask;
    bool negative = false;
    if ((conversion == u'd' || conversion == u'i') && bits < 65 && (value >> (bits - 1)) != 0) {
      negative = true;
      value = (~value + 1) & mask;
    }
    unsigned base = conversion == u'o' ? 8 : (conversion == u'x' || conversion == u'X') ? 16 : 10;
    std::u16string digits;
    if (!(fields.precision && *fields.precision == 0 && value == 0)) {
      digits = Digits(value, base, conversion == u'X');
    }
    if (fields.precision && digits.size() < *fields.precision) {
      digits.insert(0, *fields.precision - digits.size(), u'0');
    }
    std::u16string prefix;
    if (conversion == u'd' || conversion == u'i') {
      if (negative) {
        prefix = u"-";
      } else if (fields.plus) {
        prefix = u"+";
      } else if (fields.space) {
        prefix = u" ";
      }
    } else if (fields.alternate && base == 16 && value != 0) {
      prefix = conversion == u'X' ? u"0X" : u"0x";
    } else if (fields.alternate && base == 8 && (digits.empty() || digits[0] != u'0')) {
      digits.insert(digits.begin(), u'0');
    }
    Pad(out, prefix, digits, fields, true);
  }

  const std::vector<std::u16string>& m_args;
  const FormatOptions& m_options;
  std::string& m_error;
  unsigned m_number = 0;
  std::size_t m_next = 0;
};

}  // namespace

bool FormatMessageText(std::u16string_view text, const std::vector<std::u16string>& args,
                       const FormatOptions& options, std::u16string& result, std::string& error) {
  Output out(result, options.maxWidth);
  InsertFormatter inserts(args, options, error);
  std::u16string formatted;
  const bool ignore = options.inserts == InsertMode::kIgnore;
  TextScanner scanner(text);
  TextPiece piece;
  while (scanner.Next(piece)) {
    switch (piece.kind) {
      case TextPiece::Kind::kText:
        out.Run(piece.source);
        break;
      case TextPiece::Kind::kLineBreak:
        out.TextLineBreak();
        break;
      case TextPiece::Kind::kLonePercent:
        error = "the text ends with a lone %";
        return false;
      case TextPiece::Kind::kEscape:
        switch (piece.escaped) {
          case u'0':
            return true;
          case u'n':
            out.LineBreak();
            break;
          case u'r':
            out.CarriageReturn();
            break;
          case u't':
            out.Literal(u'\t');
            break;
          default:
            if (ignore) {
              out.Unbroken(piece.source);
            } else {
              out.Literal(piece.escaped);  // %%, %., %!, %<space> and any other character
            }
            break;
        }
        break;
      case TextPiece::Kind::kInsert: {
        if (ignore) {
          // Kept as it stands, its format too: the percent sign and first
          // digit as one piece, the rest as characters of the text, where
          // lines may break. (Without a closing ! the text goes on as text.)
          out.Unbroken(piece.source.substr(0, 2));
          for (char16_t c : piece.source.substr(2)) out.Literal(c, c == u' ');
          break;
        }
        const std::u16string* insert;
        if (piece.format == TextPiece::Format::kNone) {
          // The common %N: the argument as it stands.
          insert = inserts.Plain(piece.insert);
          if (!insert) return false;
        } else if (piece.format == TextPiece::Format::kUnclosed) {
          error = "insert %" + Number(piece.insert) + ": its format has no closing !";
          return false;
        } else {
          formatted.clear();
          if (!inserts.Format(piece.insert, piece.formatText, formatted)) return false;
          insert = &formatted;
        }
        out.Unbroken(*insert);
        if (out.TooLong()) {
          error =
              "the text grows past " + Number(static_cast<unsigned>(kMaxOutputUnits)) + " units";
          return false;
        }
        break;
      }
    }
  }
  return true;
}

std::u16string InsertSignature::Text() const {
  std::u16string out;
  for (const std::u16string& sequence : sequences) {
    if (!out.empty()) out += u' ';
    out += sequence;
  }
  return out;
}

InsertSignature InsertsOf(std::u16string_view text) {
  struct Sequence {
    unsigned number;
    std::u16string text;
    bool operator<(const Sequence& o) const {
      return number != o.number ? number < o.number : text < o.text;
    }
    bool operator==(const Sequence& o) const { return number == o.number && text == o.text; }
  };
  std::vector<Sequence> found;
  TextScanner scanner(text);
  TextPiece piece;
  while (scanner.Next(piece)) {
    if (piece.kind != TextPiece::Kind::kInsert) continue;
    std::u16string sequence(piece.Sequence());
    if (piece.format == TextPiece::Format::kClosed && piece.formatText != u"s")
      sequence += u"!" + std::u16string(piece.formatText) + u"!";
    found.push_back({piece.insert, std::move(sequence)});
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  InsertSignature signature;
  for (Sequence& s : found) {
    signature.highest = std::max(signature.highest, s.number);
    signature.sequences.push_back(std::move(s.text));
  }
  return signature;
}

}  // namespace msgtool
