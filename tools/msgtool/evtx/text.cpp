// The reader's text helpers (text.h): UTF-16LE units from the chunk and
// Latin-1 bytes written as UTF-8, with the XML escapes the caller asks for
// and an unpaired surrogate written as U+FFFD.

#include "tools/msgtool/evtx/text.h"

#include "common/utf8.h"

namespace msgtool::evtx::detail {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;  // for an unpaired surrogate

// The entity of an ASCII character that `escape` replaces, or null.
const char* EntityOf(std::uint32_t c, Escape escape) {
  if (escape == Escape::kNone) return nullptr;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\'':
      return escape == Escape::kAttribute ? "&apos;" : nullptr;
    case '"':
      return escape == Escape::kAttribute ? "&quot;" : nullptr;
    default:
      return nullptr;
  }
}

// Output goes through a small buffer, appended to the string when full:
// one append per run of text rather than one per character.
class Utf8Out {
 public:
  explicit Utf8Out(std::string& out) : m_out(out) {}
  ~Utf8Out() { Flush(); }
  Utf8Out(const Utf8Out&) = delete;
  Utf8Out& operator=(const Utf8Out&) = delete;

  void Put(std::uint32_t c, Escape escape) {
    if (m_size > sizeof m_buffer - 8) Flush();
    if (c >= 0x80) {
      Flush();
      common::AppendUtf8(m_out, c);
    } else if (const char* entity = EntityOf(c, escape)) {
      while (*entity) m_buffer[m_size++] = *entity++;
    } else {
      m_buffer[m_size++] = static_cast<char>(c);
    }
  }

 private:
  void Flush() {
    m_out.append(m_buffer, m_size);
    m_size = 0;
  }

  std::string& m_out;
  char m_buffer[256];
  std::size_t m_size = 0;
};

// ASCII characters written as they are, by escape mode.
struct PlainAscii {
  bool plain[3][128];
  constexpr PlainAscii() : plain{} {
    for (int mode = 0; mode < 3; ++mode) {
      for (int c = 0; c < 128; ++c) {
        const bool content = c == '&' || c == '<' || c == '>';
        const bool attribute = content || c == '\'' || c == '"';
        plain[mode][c] = mode == 0 || (mode == 1 ? !content : !attribute);
      }
    }
  }
};
constexpr PlainAscii kPlain;

template <typename UnitAt>
void AppendUnits(std::size_t units, UnitAt unitAt, Escape escape, std::string& out) {
  const bool* plain = kPlain.plain[static_cast<int>(escape)];
  // The leading run of plain ASCII (most often the whole text) is copied
  // straight into the string; the rest goes character by character.
  std::size_t i = 0;
  char ascii[128];
  for (std::size_t n = 0;; n = 0) {
    while (i < units && n < sizeof ascii && unitAt(i) < 0x80 && plain[unitAt(i)])
      ascii[n++] = static_cast<char>(unitAt(i++));
    out.append(ascii, n);
    if (n < sizeof ascii) break;
  }
  if (i == units) return;
  Utf8Out utf8(out);
  for (; i < units; ++i) {
    std::uint32_t c = unitAt(i);
    if (common::IsHighSurrogate(c) && i + 1 < units && common::IsLowSurrogate(unitAt(i + 1))) {
      c = common::CodePointOfPair(static_cast<char16_t>(c), static_cast<char16_t>(unitAt(i + 1)));
      ++i;
    }
    if (common::IsSurrogate(c)) c = kReplacement;
    utf8.Put(c, escape);
  }
}

}  // namespace

void AppendUtf8(const std::uint8_t* text, std::size_t units, Escape escape, std::string& out) {
  AppendUnits(
      units,
      [text](std::size_t i) {
        return static_cast<std::uint32_t>(text[2 * i] | (text[2 * i + 1] << 8));
      },
      escape, out);
}

void AppendLatin1Utf8(const std::uint8_t* text, std::size_t size, Escape escape, std::string& out) {
  Utf8Out utf8(out);
  for (std::size_t i = 0; i < size; ++i) utf8.Put(text[i], escape);
}

}  // namespace msgtool::evtx::detail
