// msgtool list FILE [--json] [--lang N] [--output FILE]
#include <cstdio>

#include "common/utf8.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/export.h"

namespace msgtool {

namespace {

// The list command's settings; language stays at -1 unless the language option sets it, and is
// passed as it stands to LoadCatalogInLanguage.
struct ListOptions {
  std::string file, output;
  bool json = false;
  int language = -1;
};

// Builds one fixed-width row per message under a header whose columns line up with the snprintf
// widths below.
std::string Table(const Catalog& catalog) {
  std::string out = "ID          SEVERITY       C  FACILITY  CODE   INSERTS  LANG   TEXT\n";
  for (const Message& m : catalog.messages) {
    std::u16string_view text = m.text;
    // The TEXT column shows the text up to its first CR or LF. " ..." is added when more than two
    // units follow the break. For example, "A\r\nB" (size 4, end 1, 3 < 4) gives "A ...", while
    // "A\r\n" (3 < 3 is false) gives just "A".
    std::size_t end = text.find_first_of(u"\r\n");
    std::string first = common::Utf16ToUtf8(text.substr(0, end));
    if (end != std::u16string_view::npos && end + 2 < text.size()) first += " ...";
    char line[96];
    // INSERTS shows the highest insert number found in the text, and C is 1 when the customer bit
    // is set.
    std::snprintf(line, sizeof line, "%s  %-13s  %d  0x%03X     %-5u  %-7u  %-5u  ",
                  HexId(m.id).c_str(), SeverityName(m.Severity()), m.Customer() ? 1 : 0,
                  m.Facility(), m.Code(), InsertsOf(m.text).highest,
                  static_cast<unsigned>(m.language));
    // The text is appended after the fixed columns, so its length is not limited by the 96-byte
    // buffer.
    out += line + first + "\n";
  }
  return out;
}

}  // namespace

void RegisterListCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand(
      "list",
      "Every message: identifier, severity, customer bit, facility, code, number of inserts "
      "(the highest insert number), language and text (its first line in the table, whole in "
      "JSON)");
  AddModuleArgument(command, options->file);
  command->add_flag("--json", options->json, "Write the catalog as JSON (as export --format json)");
  AddLanguageOption(command, options->language);
  AddOutputOption(command, options->output);
  command->callback([options, &run] {
    run = [options] {
      // The output file is set up before the catalog is loaded, and committed only after the
      // catalog has been written.
      OutputFile out(options->output, {options->file});
      const Catalog catalog = LoadCatalogInLanguage(options->file, options->language);
      out.Write(options->json ? CatalogJson(catalog) : Table(catalog));
      out.Commit();
      return kExitOk;
    };
  });
}

}  // namespace msgtool
