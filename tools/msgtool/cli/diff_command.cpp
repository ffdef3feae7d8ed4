// msgtool diff OLD NEW [--json] [--output FILE]
// Exit status: 0 nothing breaks callers, 1 a breaking change, 2 an error.
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/diff.h"

namespace msgtool {

namespace {

struct DiffOptions {
  std::string before, after, output;
  bool json = false;
};

// Either side of the comparison; a module without a message table is an
// error here, as status 1 means a breaking change.
Catalog LoadDiffSide(const std::string& path) {
  try {
    return LoadCatalogOrFail(path);
  } catch (const ToolError& e) {
    throw ToolError(e.subject(), e.what());
  }
}

}  // namespace

void RegisterDiffCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "What changed from OLD to NEW (modules or catalogs exported as JSON): messages added and "
      "removed, texts changed, severity or facility changed, insert signature changed. A change "
      "breaks callers when a message was removed or its inserts, severity or facility changed");
  command
      ->add_option("OLD", options->before,
                   "The earlier module or catalog JSON; - reads standard input")
      ->required();
  command
      ->add_option("NEW", options->after,
                   "The later module or catalog JSON; - reads standard input")
      ->required();
  command->add_flag("--json", options->json, "Write the changes as JSON");
  AddOutputOption(command, options->output);
  command->callback([options, &run] {
    run = [options] {
      RequireOneStandardInput({options->before, options->after});
      OutputFile out(options->output, {options->before, options->after});
      Catalog before = LoadDiffSide(options->before);
      Catalog after = LoadDiffSide(options->after);
      CatalogDiff diff = DiffCatalogs(before, after);
      out.Write(options->json ? DiffJson(diff) : DiffText(diff));
      out.Commit();
      return diff.Breaking() ? kExitBreaking : kExitOk;
    };
  });
}

}  // namespace msgtool
