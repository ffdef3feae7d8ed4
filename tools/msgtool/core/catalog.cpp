// The catalog's types (catalog.h): numbers and message identifiers parsed,
// identifiers written as hex text, the severity names, a message looked up
// by identifier in the language a LanguageChoice picks, the catalog's
// languages and its messages in one language.

#include "tools/msgtool/core/catalog.h"

#include <algorithm>

namespace msgtool {

// Signs, spaces and other prefixes are all rejected. "0x" with nothing after it parses as decimal
// and fails on the 'x'.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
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
    // Checking after each digit bounds the value before it is multiplied, so the 64-bit
    // accumulator never overflows. For example, "4294967296" fails on its last digit.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

const char* SeverityName(unsigned severity) {
  static const char* const kNames[] = {"Success", "Informational", "Warning", "Error"};
  // The mask keeps the index within the four names. Message::Severity gives id >> 30, which is
  // already 0..3.
  return kNames[severity & 3];
}

std::string HexId(std::uint32_t id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x00000000";
  // Digits are filled from the last position back, shifting four bits per step, so the result is
  // always eight upper-case digits. For example, 0xFA0 gives "0x00000FA0".
  for (std::size_t i = 9; i >= 2; --i, id >>= 4) out[i] = kDigits[id & 0xF];
  return out;
}

std::string NoMessage(std::uint32_t id, int language) {
  std::string text = "no message " + HexId(id);
  if (language >= 0) text += " in language " + std::to_string(language);
  return text;
}

std::vector<std::uint16_t> Catalog::Languages() const {
  std::vector<std::uint16_t> out;
  // One entry per message, then sorted and deduplicated: each language appears once, in ascending
  // order.
  for (const Message& m : messages) out.push_back(m.language);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const Message* Catalog::Find(std::uint32_t id, const LanguageChoice& choice) const {
  // equal_range compares identifiers only. It relies on SortMessages having sorted `messages`, and
  // yields every language of this identifier in ascending language order.
  auto [first, last] =
      std::equal_range(messages.begin(), messages.end(), Message{id, 0, {}},
                       [](const Message& a, const Message& b) { return a.id < b.id; });
  auto in = [first = first, last = last](std::uint16_t language) -> const Message* {
    for (auto it = first; it != last; ++it) {
      if (it->language == language) return &*it;
    }
    return nullptr;
  };
  // A language named on the command line must match exactly, with no fallback.
  if (choice.given) return in(*choice.given);
  if (first == last) return nullptr;
  // Neutral first, then the caller's language when known, then English (United States). If none of
  // these exists, the first entry of the range is the lowest language.
  const std::optional<std::uint16_t> order[] = {kLanguageNeutral, choice.caller, kEnglishUs};
  for (const std::optional<std::uint16_t>& language : order) {
    if (!language) continue;
    if (const Message* message = in(*language)) return message;
  }
  return &*first;  // sorted by language: the lowest
}

void Catalog::SortMessages() {
  // Sorting by identifier, then language, makes any two entries with the same pair adjacent, so
  // one pass finds every duplicate.
  std::sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return a.id != b.id ? a.id < b.id : a.language < b.language;
  });
  for (std::size_t i = 1; i < messages.size(); ++i) {
    const Message& a = messages[i - 1];
    const Message& b = messages[i];
    if (a.id == b.id && a.language == b.language) {
      throw CatalogError("message " + HexId(a.id) + " in language " + std::to_string(a.language) +
                         " given twice");
    }
  }
}

// The filter keeps the sorted order and the pointer size, so the result needs no new sort.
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

}  // namespace msgtool
