#include "tools/msgtool/cli/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace msgtool {

Catalog LoadCatalogOrFail(const std::string& path) {
  try {
    return LoadCatalog(path);
  } catch (const CatalogError& e) {
    throw ToolError(path, e.what());
  } catch (const std::bad_alloc&) {
    throw ToolError(path, "out of memory");
  }
}

void AddOutputOption(CLI::App* command, std::string& path) {
  command->add_option("-o,--output", path, "Write to FILE instead of standard output")
      ->option_text("FILE");
}

void WriteOutput(const std::string& path, std::string_view data) {
  std::FILE* file = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
  if (!file) throw ToolError(path, std::strerror(errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  ok = (path.empty() ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  if (!ok) throw ToolError(path.empty() ? "standard output" : path, "write failed");
}

void AddModuleArgument(CLI::App* command, std::string& path) {
  command->add_option("FILE", path, "Module (PE32 or PE32+) or catalog JSON")->required();
}

void AddLanguageOption(CLI::App* command, int& language) {
  command
      ->add_option("--lang", language,
                   "Language number (1033 for English, United States); default: 1033 where "
                   "present, else the lowest")
      ->check(CLI::Range(0, 0xFFFF))
      ->option_text("N");
}

std::optional<std::uint16_t> LanguageOf(int language) {
  if (language < 0) return std::nullopt;
  return static_cast<std::uint16_t>(language);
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
  options.pointerBits = pointerBits ? pointerBits : catalog.pointerBits;
  return options;
}

}  // namespace msgtool
