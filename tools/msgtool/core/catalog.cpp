#include "tools/msgtool/core/catalog.h"

#include <simdjson.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "pe/pe_image.h"
#include "pe/resource_formats.h"
#include "platform/code_page_1252.h"
#include "platform/utf8.h"

namespace msgtool {

namespace {

constexpr std::uint16_t kFlagsAnsi = 0;
constexpr std::uint16_t kFlagsUnicode = 1;
constexpr std::size_t kMaxCatalogFileBytes = std::size_t{256} << 20;

// An ANSI entry's bytes up to the first NUL, read in code page 1252.
std::u16string FromAnsi(const std::vector<std::uint8_t>& payload) {
  std::u16string text;
  for (std::uint8_t byte : payload) {
    if (byte == 0) break;
    text += platform::FromCodePage1252(byte);
  }
  return text;
}

void SortAndCheck(Catalog& catalog) {
  std::sort(catalog.messages.begin(), catalog.messages.end(),
            [](const Message& a, const Message& b) {
              return a.id != b.id ? a.id < b.id : a.language < b.language;
            });
  for (std::size_t i = 1; i < catalog.messages.size(); ++i) {
    const Message& a = catalog.messages[i - 1];
    const Message& b = catalog.messages[i];
    if (a.id == b.id && a.language == b.language) {
      throw CatalogError("message " + HexId(a.id) + " in language " + std::to_string(a.language) +
                         " given twice");
    }
  }
}

}  // namespace

std::optional<std::uint32_t> ParseMessageId(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

const char* SeverityName(unsigned severity) {
  static const char* const kNames[] = {"Success", "Informational", "Warning", "Error"};
  return kNames[severity & 3];
}

std::string HexId(std::uint32_t id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x00000000";
  for (std::size_t i = 9; i >= 2; --i, id >>= 4) out[i] = kDigits[id & 0xF];
  return out;
}

std::vector<std::uint16_t> Catalog::Languages() const {
  std::vector<std::uint16_t> out;
  for (const Message& m : messages) out.push_back(m.language);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const Message* Catalog::Find(std::uint32_t id, std::optional<std::uint16_t> language) const {
  auto first = std::lower_bound(messages.begin(), messages.end(), id,
                                [](const Message& m, std::uint32_t v) { return m.id < v; });
  const Message* pick = nullptr;
  for (auto it = first; it != messages.end() && it->id == id; ++it) {
    if (language) {
      if (it->language == *language) return &*it;
    } else if (it->language == kEnglishUs) {
      return &*it;
    } else if (!pick) {
      pick = &*it;
    }
  }
  return language ? nullptr : pick;
}

Catalog Catalog::InLanguage(std::uint16_t language) const {
  Catalog out;
  out.pointerBits = pointerBits;
  for (const Message& m : messages) {
    if (m.language == language) out.messages.push_back(m);
  }
  if (out.messages.empty())
    throw CatalogError("no message in language " + std::to_string(language));
  return out;
}

Catalog CatalogFromImageBytes(std::vector<std::uint8_t> bytes) {
  Catalog catalog;
  try {
    pe::Image image = pe::Image::FromBytes(std::move(bytes));
    catalog.pointerBits = image.PointerBits();
    bool found = false;
    for (const pe::Resource& resource : image.Resources()) {
      if (resource.type != pe::ResourceId::Number(pe::kResourceTypeMessageTable)) continue;
      found = true;
      for (pe::MessageEntry& entry : pe::ParseMessageTable(resource.data).entries) {
        Message message;
        message.id = entry.id;
        message.language = resource.language;
        if (entry.flags == kFlagsUnicode) {
          message.text = std::move(entry.text);
        } else if (entry.flags == kFlagsAnsi) {
          message.text = FromAnsi(entry.payload);
        } else {
          throw CatalogError("message " + HexId(entry.id) + ": entry flags " +
                             std::to_string(entry.flags) + " (neither ANSI nor Unicode)");
        }
        catalog.messages.push_back(std::move(message));
      }
    }
    if (!found) throw CatalogError("no message table in the module");
  } catch (const pe::FormatError& e) {
    throw CatalogError(e.what());
  }
  SortAndCheck(catalog);
  return catalog;
}

Catalog CatalogFromJson(const std::string& text) {
  Catalog catalog;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    throw CatalogError(std::string("not a catalog: ") + simdjson::error_message(error));
  }
  simdjson::dom::array messages;
  if (root["messages"].get(messages)) throw CatalogError("not a catalog: no \"messages\" array");
  std::size_t index = 0;
  for (simdjson::dom::element item : messages) {
    std::string where = "messages[" + std::to_string(index++) + "]";
    std::string_view idText, body;
    if (item["id"].get(idText)) throw CatalogError(where + ": no \"id\" text");
    std::optional<std::uint32_t> id = ParseMessageId(idText);
    if (!id) throw CatalogError(where + ": \"id\" is not a message identifier");
    if (item["text"].get(body)) throw CatalogError(where + ": no \"text\"");
    std::uint64_t language = kEnglishUs;
    simdjson::dom::element languageField;
    if (!item["language"].get(languageField)) {
      if (languageField.get(language) || language > 0xFFFF)
        throw CatalogError(where + ": \"language\" is not a number up to 65535");
    }
    Message message;
    message.id = *id;
    message.language = static_cast<std::uint16_t>(language);
    if (!platform::Utf8ToUtf16(body, message.text))
      throw CatalogError(where + ": \"text\" is not UTF-8");
    catalog.messages.push_back(std::move(message));
  }
  SortAndCheck(catalog);
  return catalog;
}

Catalog LoadCatalog(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw CatalogError("cannot open the file");
  if (!S_ISREG(info.st_mode)) throw CatalogError("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxCatalogFileBytes)
    throw CatalogError("larger than 256 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CatalogError("cannot open the file");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw CatalogError("cannot read the file");
  std::size_t first = 0;
  while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                  bytes[first] == '\r' || bytes[first] == '\n'))
    ++first;
  if (first < bytes.size() && bytes[first] == '{') {
    return CatalogFromJson(std::string(bytes.begin(), bytes.end()));
  }
  return CatalogFromImageBytes(std::move(bytes));
}

}  // namespace msgtool
