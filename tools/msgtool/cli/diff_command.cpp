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

}  // namespace

void RegisterDiffCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "What changed from OLD to NEW (modules or catalogs exported as JSON): messages added and "
      "removed, texts changed, severity or facility changed, insert signature changed. Exit "
      "status 0 when nothing breaks callers, 1 when a message was removed or its inserts, "
      "severity or facility changed, 2 on error");
  command->add_option("OLD", options->before, "The earlier module or catalog JSON")->required();
  command->add_option("NEW", options->after, "The later module or catalog JSON")->required();
  command->add_flag("--json", options->json, "Write the changes as JSON");
  AddOutputOption(command, options->output);
  command->callback([options, &run] {
    run = [options] {
      Catalog before = LoadCatalogOrFail(options->before);
      Catalog after = LoadCatalogOrFail(options->after);
      CatalogDiff diff = DiffCatalogs(before, after);
      WriteOutput(options->output, options->json ? DiffJson(diff) : DiffText(diff));
      return diff.Breaking() ? kExitBreaking : kExitOk;
    };
  });
}

}  // namespace msgtool
