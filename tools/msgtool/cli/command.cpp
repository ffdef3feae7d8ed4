// What msgtool's commands share (command.h): each command's exit-status
// line in its help, from one table; the options every command spells the
// same (--output, the module argument, --lang, the format options); the
// choice of language from --lang or the locale; and a catalog loaded or
// refused with the command's status.

#include "tools/msgtool/cli/command.h"

#include <algorithm>
#include <cstdlib>

#include "tools/msgtool/core/language.h"

namespace msgtool {

namespace {

// Pairs a subcommand's name with the exit-status sentence its --help shows.
struct CommandStatuses {
  std::string_view command;
  const char* help;
};
// The entry with the empty name is the summary for msgtool --help and also the fallback for any
// unlisted name, so it must stay first.
const CommandStatuses kStatuses[] = {
    {"",
     "Exit status: 0 done; 1 the file was read but lacks what was asked for (a message table, a "
     "message, a language; diff: a change that breaks callers); 2 an error. msgtool COMMAND "
     "--help gives a command's."},
    {"list",
     "Exit status: 0 listed; 1 a module without a message table, or a --lang language the table "
     "lacks; 2 an error."},
    {"show",
     "Exit status: 0 rendered; 1 a module without a message table, or an identifier or --lang "
     "language the table lacks; 2 an error, a message the platform fails to format included."},
    {"render",
     "Exit status: 0 every event answered (an event that cannot be rendered with an error line); "
     "1 a module without a message table, or a --lang language the table lacks; 2 an error."},
    {"export",
     "Exit status: 0 written; 1 a module without a message table, or a --lang language the table "
     "lacks; 2 an error, a table the format cannot hold included."},
    {"diff",
     "Exit status: 0 nothing breaks callers; 1 a change that breaks callers; 2 an error, a module "
     "without a message table included."},
    {"harvest",
     "Exit status: 0 written; 1 a module without a registration script (REGISTRY 101); 2 an "
     "error."},
    {"evtx",
     "Exit status: 0 records written (each with its text, or why it has none); 1 no record "
     "selected, or a --module without a registration script; 2 an error, a damaged log included "
     "(reported on standard error, the rest read and written)."},
};

}  // namespace

// Linear search; a name not in the table gets kStatuses[0], never null.
const char* StatusHelp(std::string_view command) {
  for (const CommandStatuses& entry : kStatuses) {
    if (entry.command == command) return entry.help;
  }
  return kStatuses[0].help;
}

Catalog LoadCatalogOrFail(const std::string& path) {
  const std::string name = InputName(path);
  try {
    return CatalogFromFileBytes(ReadWholeFile(path));
  } catch (const NoMessageTable& e) {
    throw ToolError(name, e.what(), kExitNotFound);
  } catch (const CatalogError& e) {
    throw ToolError(name, e.what());
  } catch (const std::bad_alloc&) {
    throw ToolError(name, "out of memory");
  }
}

void AddOutputOption(CLI::App* command, std::string& path) {
  command
      ->add_option("-o,--output", path,
                   "Write to FILE instead of standard output (replaced only when the command "
                   "succeeds; never one of the command's inputs)")
      ->option_text("FILE");
}

void AddModuleArgument(CLI::App* command, std::string& path) {
  command
      ->add_option("FILE", path, "Module (PE32 or PE32+) or catalog JSON; - reads standard input")
      ->required();
}

void AddLanguageOption(CLI::App* command, int& language, LanguageDefault mode) {
  // Indexed by the enum's value, so the order here must follow LanguageDefault: kEveryLanguage
  // first, kPlatformChoice second.
  static const char* const kDefaults[] = {
      // LanguageDefault::kEveryLanguage
      "; default: every language",
      // LanguageDefault::kPlatformChoice
      "; default: as FormatMessageW with language 0, the first present of neutral (0), the "
      "language of LC_ALL, LC_MESSAGES or LANG, 1033, the lowest",
  };
  command
      ->add_option("--lang", language,
                   std::string("Language: a number (1033 or 0x409: English, United States) or a "
                               "locale name (en-US, de-DE)") +
                       kDefaults[static_cast<int>(mode)])
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            // The transform rewrites the option's text to a decimal number before CLI11 converts
            // it to int, so "0x409" and "en-US" are both stored as 1033; an empty return accepts
            // the value, any other text is the error shown.
            std::optional<std::uint16_t> parsed = ParseLanguage(text);
            if (!parsed)
              return "'" + text + "' is neither a language number (up to 0xFFFF) nor a known " +
                     "locale name (en-US, de-DE, ...)";
            text = std::to_string(*parsed);
            return {};
          },
          "N|NAME"))
      ->option_text("N|NAME");
}

namespace {

// The language --lang names, none when not given.
std::optional<std::uint16_t> LanguageOf(int language) {
  // A negative value, the default -1 from the declaration, means --lang was not given.
  if (language < 0) return std::nullopt;
  return static_cast<std::uint16_t>(language);
}

}  // namespace

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

LanguageChoice ChooseLanguage(int language) {
  // A given --lang fills only the first member; otherwise only the second is set, from the locale.
  if (language >= 0) return {LanguageOf(language), std::nullopt};
  // The locale stands for the thread's language and for the user's and the
  // system's defaults: off Windows there is no other source of them.
  return {std::nullopt, CallerLanguage({EnvironmentValue("LC_ALL"), EnvironmentValue("LC_MESSAGES"),
                                        EnvironmentValue("LANG")})};
}

void RequireLanguage(const Catalog& catalog, const std::string& path, int language) {
  // Without --lang every language is accepted, even for a catalog that has none.
  if (language < 0) return;
  std::vector<std::uint16_t> languages = catalog.Languages();
  // The int is compared with each 16-bit language; values above 0xFFFF are refused by
  // ParseLanguage before this point.
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
    throw ToolError(InputName(path), "no message in language " + std::to_string(language),
                    kExitNotFound);
  }
}

Catalog LoadCatalogInLanguage(const std::string& path, int language) {
  Catalog catalog = LoadCatalogOrFail(path);
  RequireLanguage(catalog, path, language);
  // Narrowed to one language only when --lang was given; otherwise the catalog comes back with all
  // its languages.
  if (auto chosen = LanguageOf(language)) return catalog.InLanguage(*chosen);
  return catalog;
}

void AddFormatOptions(CLI::App* command, unsigned& maxWidth, bool& ignoreInserts,
                      unsigned& pointerBits) {
  command
      ->add_option("--max-width", maxWidth,
                   "Line width: 0 keeps the text's line breaks (default), 1-254 wraps lines at "
                   "that width, 255 turns line breaks into spaces")
      ->check(CLI::Range(0u, kNoWrapWidth))
      ->option_text("N");
  command->add_flag("--ignore-inserts", ignoreInserts,
                    "Keep insert sequences (%1, %2!x!, ...) as they stand");
  // IsMember checks only a given value, so the default 0 passes and MakeFormatOptions then takes
  // the catalog's own pointer size.
  command
      ->add_option("--pointer-bits", pointerBits,
                   "Argument size of the formatting process, 32 or 64; default: the module's")
      ->check(CLI::IsMember({32u, 64u}))
      ->option_text("N");
}

FormatOptions MakeFormatOptions(const Catalog& catalog, unsigned maxWidth, bool ignoreInserts,
                                unsigned pointerBits) {
  FormatOptions options;
  options.maxWidth = maxWidth;
  options.inserts = ignoreInserts ? InsertMode::kIgnore : InsertMode::kReplace;
  // A zero pointer size, meaning --pointer-bits was not given, falls back to the size recorded in
  // the catalog.
  options.pointerBits = pointerBits ? pointerBits : catalog.pointerBits;
  return options;
}

}  // namespace msgtool
