// msgtool export FILE --format json|mc|tsv [--lang N] [--line-ends exact|crlf]
//                [--output FILE]
#include <map>

#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/export.h"

namespace msgtool {

namespace {

// Filled in by the command-line parser; lineEnds starts as "exact", one of the kLineEnds keys.
struct ExportOptions {
  std::string file, format, output;
  int language = -1;
  std::string lineEnds = "exact";
};

// Its keys both check --line-ends and are looked up by the mc writer, so that lookup always finds
// its key.
const std::map<std::string, McLineEnds> kLineEnds = {{"exact", McLineEnds::kExact},
                                                     {"crlf", McLineEnds::kCrLf}};

using Writer = std::string (*)(const Catalog&, const ExportOptions&);
// One writer per --format value; only mc reads the options. The format check accepts only these
// keys, so the lookup in run always finds one.
const std::map<std::string, Writer> kWriters = {
    {"json", [](const Catalog& c, const ExportOptions&) { return CatalogJson(c); }},
    {"mc", [](const Catalog& c,
              const ExportOptions& o) { return CatalogMc(c, kLineEnds.at(o.lineEnds)); }},
    {"tsv", [](const Catalog& c, const ExportOptions&) { return CatalogTsv(c); }}};

}  // namespace

void RegisterExportCommand(CLI::App& app, CommandRun& run) {
  // Shared so the fields the parser fills outlive this function and stay reachable from both
  // callbacks.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export",
      "The catalog as data: json (what diff reads), mc (message-compiler source: windmc -U -C "
      "65001 compiles it back to the same message table), tsv (id<TAB>text, one language: --lang "
      "picks it from a table of several)");
  AddModuleArgument(command, options->file);
  command->add_option("-f,--format", options->format, "json, mc or tsv")
      ->required()
      ->check(CLI::IsMember(kWriters));
  AddLanguageOption(command, options->language);
  command
      ->add_option("--line-ends", options->lineEnds,
                   "mc: exact (default; a text with a lone CR or LF is refused) or crlf (written "
                   "as CR LF, which the header comment then says)")
      ->check(CLI::IsMember(kLineEnds))
      ->type_name("exact|crlf");
  AddOutputOption(command, options->output);
  // Parsing only stores the work in run; it is done later.
  command->callback([options, &run] {
    run = [options] {
      // Made before loading, so an output that is the input file is refused before any work.
      // Nothing is opened until Write.
      OutputFile out(options->output, {options->file});
      const Catalog catalog = LoadCatalogInLanguage(options->file, options->language);
      std::string text;
      try {
        text = kWriters.at(options->format)(catalog, *options);
      } catch (const CatalogError& e) {
        // Writer errors are reported under the input's name.
        throw ToolError(InputName(options->file), e.what());
      }
      out.Write(text);
      // Without this, OutputFile's destructor removes the temporary file and leaves the target
      // unchanged.
      out.Commit();
      return kExitOk;
    };
  });
}

}  // namespace msgtool
