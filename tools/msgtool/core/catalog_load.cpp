// The readers of catalogs: modules (their message tables), JSON exports,
// and files holding either.

#include <simdjson.h>

#include "common/code_page_1252.h"
#include "common/utf8.h"
#include "common/whole_file.h"
#include "pe/pe_image.h"
#include "pe/resource_formats.h"
#include "tools/msgtool/core/catalog.h"

namespace msgtool {

namespace {

// The message table entry's flags: 0 is ANSI text, 1 is UTF-16. Any other value rejects the whole
// module.
constexpr std::uint16_t kFlagsAnsi = 0;
constexpr std::uint16_t kFlagsUnicode = 1;

// An ANSI entry's bytes up to the first NUL, read in code page 1252.
std::u16string FromAnsi(const std::vector<std::uint8_t>& payload) {
  // Without a NUL, the whole payload is converted.
  return common::TextFromCodePage1252(payload.begin(),
                                      std::find(payload.begin(), payload.end(), 0));
}

}  // namespace

Catalog CatalogFromImageBytes(std::vector<std::uint8_t> bytes) {
  Catalog catalog;
  try {
    // Only pe::FormatError is converted below. The CatalogError and NoMessageTable thrown inside
    // this block pass through unchanged.
    pe::Image image = pe::Image::FromBytes(std::move(bytes));
    catalog.pointerBits = image.PointerBits();
    bool found = false;
    for (const pe::Resource& resource : image.Resources()) {
      // Every message table resource is read and merged. Each entry takes the language of the
      // resource that holds it.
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
    // `found` records a table even when it has no entries, so an empty table yields an empty
    // catalog rather than NoMessageTable.
    if (!found) throw NoMessageTable("no message table in the module");
  } catch (const pe::FormatError& e) {
    throw CatalogError(e.what());
  }
  // Sorting also rejects the same identifier and language given twice, including across two
  // tables.
  catalog.SortMessages();
  return catalog;
}

Catalog CatalogFromJson(const std::string& text) {
  Catalog catalog;
  simdjson::dom::parser parser;
  // simdjson parses from a padded copy of the text.
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    throw CatalogError(std::string("not a catalog: ") + simdjson::error_message(error));
  }
  simdjson::dom::array messages;
  if (root["messages"].get(messages)) throw CatalogError("not a catalog: no \"messages\" array");
  std::size_t index = 0;
  for (simdjson::dom::element item : messages) {
    // `where` names the item by its index, e.g. "messages[3]", for each error below.
    std::string where = "messages[" + std::to_string(index++) + "]";
    std::string_view idText, body;
    if (item["id"].get(idText)) throw CatalogError(where + ": no \"id\" text");
    std::optional<std::uint32_t> id = ParseMessageId(idText);
    if (!id) throw CatalogError(where + ": \"id\" is not a message identifier");
    if (item["text"].get(body)) throw CatalogError(where + ": no \"text\"");
    // A missing "language" means 1033. A present one that is not an integer, or exceeds 65535,
    // rejects the catalog.
    std::uint64_t language = kEnglishUs;
    simdjson::dom::element languageField;
    if (!item["language"].get(languageField)) {
      if (languageField.get(language) || language > 0xFFFF)
        throw CatalogError(where + ": \"language\" is not a number up to 65535");
    }
    Message message;
    message.id = *id;
    message.language = static_cast<std::uint16_t>(language);
    // Text is stored as UTF-16, as module text is, so both kinds of catalog compare alike.
    if (!common::Utf8ToUtf16(body, message.text))
      throw CatalogError(where + ": \"text\" is not UTF-8");
    catalog.messages.push_back(std::move(message));
  }
  catalog.SortMessages();
  return catalog;
}

Catalog LoadCatalog(const std::string& path) {
  common::WholeFile file = common::ReadWholeFile(path, common::Files::kRegular);
  // A non-empty error text means the read failed. It becomes the catalog error as it stands.
  if (!file.error.empty()) throw CatalogError(file.error);
  return CatalogFromFileBytes(std::move(file.bytes));
}

Catalog CatalogFromFileBytes(std::vector<std::uint8_t> bytes) {
  std::size_t first = 0;
  // Leading spaces, tabs and line ends are skipped. A following '{' means JSON, and anything else,
  // including an empty file, goes to the image reader.
  while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                  bytes[first] == '\r' || bytes[first] == '\n'))
    ++first;
  if (first < bytes.size() && bytes[first] == '{') {
    return CatalogFromJson(std::string(bytes.begin(), bytes.end()));
  }
  return CatalogFromImageBytes(std::move(bytes));
}

}  // namespace msgtool
