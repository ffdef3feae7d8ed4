// A message catalog as msgtool sees it: every message of a module's message
// tables (resource type 11), or of a catalog exported as JSON or in the
// tab-separated form, with the fields its identifier packs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/msgtool/core/format.h"

namespace msgtool {

// Raised for a file that cannot be read as a catalog; the text is the one
// line msgtool prints after the file's name.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A readable module that has no message table.
class NoMessageTable : public CatalogError {
 public:
  using CatalogError::CatalogError;
};

constexpr std::uint16_t kLanguageNeutral = 0;
constexpr std::uint16_t kEnglishUs = 1033;

// Which of an identifier's messages to take: the one in `given` when set;
// otherwise the one FormatMessage takes for language 0 in a caller whose
// language is `caller`. That is, in the order the platform documents:
// neutral (0), the thread's language, the user's default language, the
// system's default language, English (United States), and then any (here
// the lowest number). msgtool's caller has one language, `caller`, for the
// thread, the user and the system alike.
struct LanguageChoice {
  std::optional<std::uint16_t> given;
  std::optional<std::uint16_t> caller;
};

struct Message {
  std::uint32_t id = 0;
  std::uint16_t language = 0;
  std::u16string text;

  unsigned Severity() const { return id >> 30; }
  bool Customer() const { return (id >> 29) & 1; }
  unsigned Facility() const { return (id >> 16) & 0xFFF; }
  unsigned Code() const { return id & 0xFFFF; }
};

// A number as the catalog and the command line write one: 0x and hex
// digits, or decimal; at most 0xFFFFFFFF.
std::optional<std::uint32_t> ParseNumber(std::string_view text);
// A message identifier as written: a number (ParseNumber).
inline std::optional<std::uint32_t> ParseMessageId(std::string_view text) {
  return ParseNumber(text);
}

const char* SeverityName(unsigned severity);  // Success, Informational, Warning, Error
std::string HexId(std::uint32_t id);          // "0xC0000FA0"
// "no message 0x... [in language N]" for an identifier the chosen language
// lacks (`language` -1: none was given).
std::string NoMessage(std::uint32_t id, int language);

struct Catalog {
  // Sorted by identifier (unsigned), then language.
  std::vector<Message> messages;
  // The argument-array element size of the process that would format these
  // messages: the module's own (32 for PE32, 64 for PE32+); 64 for JSON.
  unsigned pointerBits = 64;

  std::vector<std::uint16_t> Languages() const;
  // The message with this identifier in the chosen language; none when the
  // identifier has none there (with no language given: none at all).
  const Message* Find(std::uint32_t id, const LanguageChoice& choice) const;
  // Only the messages in `language`; CatalogError when it has none.
  Catalog InLanguage(std::uint16_t language) const;
  // Sorts the messages as above; CatalogError for one given twice (the same
  // identifier and language).
  void SortMessages();
};

// A module (any PE image, 32- or 64-bit) or a catalog exported as JSON,
// told apart by their first bytes, from a regular file (read as
// common/whole_file.h reads it, its reasons the system's words).
Catalog LoadCatalog(const std::string& path);
Catalog CatalogFromFileBytes(std::vector<std::uint8_t> bytes);
Catalog CatalogFromImageBytes(std::vector<std::uint8_t> bytes);
Catalog CatalogFromJson(const std::string& text);
// The tab-separated form (CatalogTsv, export.h), all in `language`.
Catalog CatalogFromTsv(const std::string& text, std::uint16_t language = kEnglishUs);

}  // namespace msgtool
