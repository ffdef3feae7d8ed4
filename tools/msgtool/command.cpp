/*
 * Helpers the subcommands share. It loads a catalog, turning its failures into a ToolError that
 * names the file, and registers the --output and --lang options. It also writes a whole buffer to
 * a file or to standard output, and reads a message identifier from text.
 */
#include "tools/msgtool/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace msgtool {

Catalog LoadCatalogOrFail(const std::string& path) {
  try {
    return LoadCatalog(path);
  } catch (const CatalogError& e) {
    // Both a catalog that cannot be read and an allocation failure become a ToolError that carries
    // the path. The caller then always sees one error type.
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
  // An empty path means standard output. A named file is opened in binary mode, so the bytes are
  // written unchanged.
  std::FILE* file = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
  if (!file) throw ToolError(path, std::strerror(errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // Standard output is flushed rather than closed, and a named file is always closed. A failure of
  // the write, the flush or the close all give "write failed".
  ok = (path.empty() ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  if (!ok) throw ToolError(path.empty() ? "standard output" : path, "write failed");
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
  // -1 (no --lang) maps to no language. CLI::Range keeps given values within 0..0xFFFF, so the
  // cast loses nothing.
  if (language < 0) return std::nullopt;
  return static_cast<std::uint16_t>(language);
}

std::optional<std::uint32_t> ParseMessageId(std::string_view text) {
  unsigned base = 10;
  // "0x" needs at least one digit after it. "0x" alone is read as decimal and fails on 'x'.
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
    // Checked after every digit, so the value never exceeds 0xFFFFFFFF before the next step.
    // Multiplying by at most 16 cannot overflow the 64-bit value. For example, "0xC0000FA0" gives
    // 3221229472.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace msgtool
