// msgtool: message-table modules and catalogs off Windows. Lists, renders,
// exports and compares the messages of any message-table module (PE32 or
// PE32+) the way the platform's FormatMessageW renders them.
#include <cstdio>
#include <exception>

#include "tools/msgtool/cli/command.h"

namespace {

// Every subcommand, in the order --help lists them.
const msgtool::RegisterCommand kCommands[] = {
    msgtool::RegisterListCommand,   msgtool::RegisterShowCommand, msgtool::RegisterRenderCommand,
    msgtool::RegisterExportCommand, msgtool::RegisterDiffCommand, msgtool::RegisterHarvestCommand,
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "msgtool: list, render, export and compare the message tables of Windows modules\n"
      "(any PE32 or PE32+ image with a message table) without Windows."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "msgtool " MSGTOOL_VERSION);
  msgtool::CommandRun run;
  for (msgtool::RegisterCommand add : kCommands) add(app, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? msgtool::kExitOk : msgtool::kExitError;
  }
  try {
    return run();
  } catch (const msgtool::ToolError& e) {
    std::fprintf(stderr, "msgtool: %s: %s\n", e.subject().c_str(), e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "msgtool: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msgtool: %s\n", e.what());
  }
  return msgtool::kExitError;
}
