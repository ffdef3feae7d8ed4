#include "tools/msgtool/evtx/text.h"

namespace msgtool::evtx::detail {
namespace {

void AppendCodePoint(std::uint32_t c, Escape escape, std::string& out) {
  if (c < 0x80) {
    if (escape != Escape::kNone) {
      switch (c) {
        case '&':
          out += "&amp;";
          return;
        case '<':
          out += "&lt;";
          return;
        case '>':
          out += "&gt;";
          return;
        case '\'':
          if (escape == Escape::kAttribute) {
            out += "&apos;";
            return;
          }
          break;
        case '"':
          if (escape == Escape::kAttribute) {
            out += "&quot;";
            return;
          }
          break;
        default:
          break;
      }
    }
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename UnitAt>
void AppendUnits(std::size_t units, UnitAt unitAt, Escape escape, std::string& out) {
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unitAt(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    AppendCodePoint(c, escape, out);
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

void AppendUtf8(std::u16string_view text, Escape escape, std::string& out) {
  AppendUnits(
      text.size(), [text](std::size_t i) { return static_cast<std::uint32_t>(text[i]); }, escape,
      out);
}

void AppendLatin1Utf8(const std::uint8_t* text, std::size_t size, Escape escape, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) AppendCodePoint(text[i], escape, out);
}

}  // namespace msgtool::evtx::detail
