// Language identifiers (LANGIDs: primary language in the low 10 bits,
// sublanguage above) as msgtool's users write them: a number, or a locale
// name such as de-DE; and the caller's language as a POSIX locale gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgtool {

// The language of a locale name, "de-DE" or "de_DE" (any case), from a table
// of the common names; none for a name the table lacks.
std::optional<std::uint16_t> LanguageOfLocaleName(std::string_view name);

// The locale name of a language as the platform writes it ("en-US", "de"),
// from the same table; none for a language the table lacks.
std::optional<std::string> LocaleNameOfLanguage(std::uint16_t language);

// A language as written on the command line: decimal, 0x and hex digits (up
// to 0xFFFF), or a locale name.
std::optional<std::uint16_t> ParseLanguage(std::string_view text);

// The locale variables that name the language of a process's messages; an
// empty value is one that is not set.
struct LocaleEnvironment {
  std::string lcAll, lcMessages, lang;
};

// The caller's language: that of the first set variable of LC_ALL,
// LC_MESSAGES and LANG (the order POSIX gives them for messages), its
// codeset and modifier ignored (de_DE.UTF-8@euro is de-DE); none for the C
// and POSIX locales and for a locale the name table lacks.
std::optional<std::uint16_t> CallerLanguage(const LocaleEnvironment& environment);

}  // namespace msgtool
