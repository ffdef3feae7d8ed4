// Language identifiers as users write them (language.h): numbers and the
// table of common locale names, both ways, and the caller's language read
// from the locale variables (LC_ALL, LC_MESSAGES, LANG).

#include "tools/msgtool/core/language.h"

#include "tools/msgtool/core/catalog.h"

namespace msgtool {

namespace {

// One row of the name table; `name` is compared with the folded form of what users write, so it
// must already be in lower case and use '-'.
struct LocaleName {
  std::string_view name;  // lower case, '-' between language and region
  std::uint16_t language;
};
// The common locales, and their languages alone (the neutral sublanguage).
constexpr LocaleName kLocaleNames[] = {
    {"ar", 0x0001},    {"ar-sa", 0x0401}, {"bg", 0x0002},    {"bg-bg", 0x0402}, {"ca", 0x0003},
    {"ca-es", 0x0403}, {"zh-tw", 0x0404}, {"zh-cn", 0x0804}, {"zh-hk", 0x0C04}, {"zh-sg", 0x1004},
    {"cs", 0x0005},    {"cs-cz", 0x0405}, {"da", 0x0006},    {"da-dk", 0x0406}, {"de", 0x0007},
    {"de-de", 0x0407}, {"de-ch", 0x0807}, {"de-at", 0x0C07}, {"de-lu", 0x1007}, {"el", 0x0008},
    {"el-gr", 0x0408}, {"en", 0x0009},    {"en-us", 0x0409}, {"en-gb", 0x0809}, {"en-au", 0x0C09},
    {"en-ca", 0x1009}, {"en-nz", 0x1409}, {"en-ie", 0x1809}, {"es", 0x000A},    {"es-es", 0x0C0A},
    {"es-mx", 0x080A}, {"fi", 0x000B},    {"fi-fi", 0x040B}, {"fr", 0x000C},    {"fr-fr", 0x040C},
    {"fr-be", 0x080C}, {"fr-ca", 0x0C0C}, {"fr-ch", 0x100C}, {"he", 0x000D},    {"he-il", 0x040D},
    {"hu", 0x000E},    {"hu-hu", 0x040E}, {"it", 0x0010},    {"it-it", 0x0410}, {"it-ch", 0x0810},
    {"ja", 0x0011},    {"ja-jp", 0x0411}, {"ko", 0x0012},    {"ko-kr", 0x0412}, {"nl", 0x0013},
    {"nl-nl", 0x0413}, {"nl-be", 0x0813}, {"nb", 0x7C14},    {"nb-no", 0x0414}, {"pl", 0x0015},
    {"pl-pl", 0x0415}, {"pt", 0x0016},    {"pt-br", 0x0416}, {"pt-pt", 0x0816}, {"ro", 0x0018},
    {"ro-ro", 0x0418}, {"ru", 0x0019},    {"ru-ru", 0x0419}, {"hr", 0x001A},    {"hr-hr", 0x041A},
    {"sk", 0x001B},    {"sk-sk", 0x041B}, {"sv", 0x001D},    {"sv-se", 0x041D}, {"th", 0x001E},
    {"th-th", 0x041E}, {"tr", 0x001F},    {"tr-tr", 0x041F}, {"uk", 0x0022},    {"uk-ua", 0x0422},
    {"sl", 0x0024},    {"sl-si", 0x0424}, {"vi", 0x002A},    {"vi-vn", 0x042A},
};

// Locales that name no language.
constexpr std::string_view kNoLanguage[] = {"c", "posix"};

// Folds case and separator, so "de_DE" and "DE-de" both become "de-de"; only the ASCII letters A-Z
// and '_' change, and every other byte passes through.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

// Needs an exact match of the whole folded name, so "de-DE.UTF-8" finds nothing. A region the
// table lacks, such as "de-be", does not fall back to "de".
std::optional<std::uint16_t> LanguageOfLocaleName(std::string_view name) {
  const std::string folded = Folded(name);
  for (const LocaleName& entry : kLocaleNames) {
    if (entry.name == folded) return entry.language;
  }
  return std::nullopt;
}

// The first table entry with this language wins. Only the letters after the dash are raised to
// upper case, so 0x0407 gives "de-DE" and 0x0007 gives "de".
std::optional<std::string> LocaleNameOfLanguage(std::uint16_t language) {
  for (const LocaleName& entry : kLocaleNames) {
    if (entry.language != language) continue;
    std::string name(entry.name);
    const std::size_t dash = name.find('-');
    // With no dash, `i` starts at the name's size and the loop changes nothing.
    for (std::size_t i = dash == std::string::npos ? name.size() : dash; i < name.size(); ++i) {
      if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    return name;
  }
  return std::nullopt;
}

// A text that parses as a number is never tried as a locale name. A number above 0xFFFF fails
// instead of being cut short: 0x10407 gives none, not 0x0407.
std::optional<std::uint16_t> ParseLanguage(std::string_view text) {
  if (std::optional<std::uint32_t> number = ParseNumber(text)) {
    if (*number > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
  }
  return LanguageOfLocaleName(text);
}

std::optional<std::uint16_t> CallerLanguage(const LocaleEnvironment& environment) {
  for (const std::string* value :
       {&environment.lcAll, &environment.lcMessages, &environment.lang}) {
    // Only the first set variable decides. If LC_ALL names a locale the table lacks, the result is
    // none even when LANG would match.
    if (value->empty()) continue;
    std::string_view name = *value;
    // "de_DE.UTF-8@euro" becomes "de_DE". With neither '.' nor '@', find_first_of gives npos and
    // substr keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    const std::string folded = Folded(name);
    // The comparison is made after folding, so "C.UTF-8" (cut to "C") and "POSIX" both match.
    for (std::string_view none : kNoLanguage) {
      if (folded == none) return std::nullopt;
    }
    return LanguageOfLocaleName(name);
  }
  return std::nullopt;
}

}  // namespace msgtool
