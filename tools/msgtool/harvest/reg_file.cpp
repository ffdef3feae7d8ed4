// The harvested registration as a .reg file (reg_file.h): keys and values
// written in the form `reg export` writes, long hex data wrapped at its line
// width, and the text encoded as UTF-16LE with its byte order mark; the
// removal form with [-key] and "name"=- lines.

#include "tools/msgtool/harvest/reg_file.h"

#include <cstdio>
#include <string>

namespace msgtool::harvest {

namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00\r\n";
constexpr char16_t kLineEnd[] = u"\r\n";
// Hex data is broken after a comma once a line passes this width (the
// backslash then ends it at column 78 to 80), and goes on after two blanks,
// as the platform's export does.
constexpr std::size_t kLineWidth = 76;

std::u16string Ascii(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// A quoted name or string: backslashes and quotes escaped.
std::u16string Quoted(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t unit : text) {
    if (unit == u'\\' || unit == u'"') out += u'\\';
    out += unit;
  }
  return out + u"\"";
}

// A REG_SZ that the quoted form carries unchanged: whole units, one
// terminator at the end and none before, no line breaks.
bool PlainString(const platform::RegistryValue& value, std::u16string* text) {
  const std::vector<std::uint8_t>& data = value.data;
  if (value.type != platform::REG_SZ || data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0 || unit == u'\r' || unit == u'\n') return false;
    *text += unit;
  }
  return data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
}

std::u16string ValueLine(const platform::RegistryValue& value) {
  std::u16string line = value.name.empty() ? u"@" : Quoted(value.name);
  line += u'=';
  std::u16string text;
  if (PlainString(value, &text)) return line + Quoted(text) + kLineEnd;
  char prefix[32];
  if (const std::optional<std::uint32_t> number = platform::RegistryNumber(value)) {
    std::snprintf(prefix, sizeof prefix, "dword:%08x", *number);
    return line + Ascii(prefix) + kLineEnd;
  }
  if (value.type == platform::REG_BINARY) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
  }
  line += Ascii(prefix);
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
    line += Ascii(byte);
    if (i + 1 == value.data.size()) break;
    line += u',';
    if (line.size() - lineStart > kLineWidth) {
      line += u"\\\r\n  ";
      lineStart = line.size() - 2;
    }
  }
  return line + kLineEnd;
}

std::u16string KeyLine(std::u16string_view prefix, const std::u16string& path) {
  return u"[" + std::u16string(prefix) + path + u"]" + kLineEnd;
}

std::vector<std::uint8_t> Utf16LeWithMark(const std::u16string& text) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> WriteRegFile(const Harvest& harvest, RegForm form) {
  std::u16string text = kHeader;
  if (form == RegForm::Register) {
    for (const platform::RegistryKey& key : harvest.keys) {
      text += kLineEnd;
      text += KeyLine(u"", key.path);
      for (const platform::RegistryValue& value : key.values) text += ValueLine(value);
    }
  } else {
    const Removal& removal =
        form == RegForm::RemoveAlone ? harvest.removal : harvest.removalBesideOtherBuild;
    for (const std::u16string& key : removal.keys) {
      text += kLineEnd;
      text += KeyLine(u"-", key);
    }
    const std::u16string* current = nullptr;
    for (const ValueRef& value : removal.values) {
      if (current == nullptr || *current != value.key) {
        text += kLineEnd;
        text += KeyLine(u"", value.key);
        current = &value.key;
      }
      text += (value.name.empty() ? u"@" : Quoted(value.name)) + u"=-" + kLineEnd;
    }
  }
  text += kLineEnd;
  return Utf16LeWithMark(text);
}

}  // namespace msgtool::harvest
