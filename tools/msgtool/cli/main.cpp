// msgtool: message-table modules and catalogs off Windows. Lists, renders,
// exports and compares the messages of any message-table module (PE32 or
// PE32+) the way the platform's FormatMessageW renders them.
//
// Every error is one line on standard error, "msgtool: ...", the command
// line parser's included.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/msgtool/cli/command.h"

namespace {

// Every subcommand, in the order --help lists them.
const msgtool::RegisterCommand kCommands[] = {
    msgtool::RegisterListCommand,   msgtool::RegisterShowCommand, msgtool::RegisterRenderCommand,
    msgtool::RegisterExportCommand, msgtool::RegisterDiffCommand, msgtool::RegisterHarvestCommand,
    msgtool::RegisterEvtxCommand,
};

// A name this far from a command (edits: insert, delete, replace, swap two
// neighbours) or nearer is taken for a typing error.
constexpr std::size_t kNearestEdits = 2;

// Edits that turn `a` into `b` (optimal string alignment distance).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

// The line for a first word that is no command, naming the nearest one.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  std::string line = "'" + word + "' is not a command";
  const std::string* nearest = nullptr;
  std::size_t best = kNearestEdits + 1;
  for (const std::string& command : commands) {
    std::size_t distance = EditDistance(word, command);
    if (distance < best) {
      best = distance;
      nearest = &command;
    }
  }
  if (nearest) return line + "; did you mean '" + *nearest + "'?";
  return line + " (msgtool --help lists them)";
}

// The parser's message as one line, naming the command it is about.
std::string ParseErrorLine(CLI::App& app, const CLI::ParseError& error) {
  std::string what = error.what();
  std::replace(what.begin(), what.end(), '\n', ' ');
  while (!what.empty() && what.back() == ' ') what.pop_back();
  std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) {
    std::string names;
    for (const std::string& name : CommandNames(app)) names += (names.empty() ? "" : ", ") + name;
    if (dynamic_cast<const CLI::RequiredError*>(&error))
      return "a command is required (" + names + "); msgtool --help describes them";
    return what;
  }
  return chosen.front()->get_name() + ": " + what;
}

int Fail(const std::string& line) {
  std::fprintf(stderr, "msgtool: %s\n", line.c_str());
  return msgtool::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "msgtool: list, render, export and compare the message tables of Windows modules\n"
      "(any PE32 or PE32+ image with a message table) without Windows."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "msgtool " MSGTOOL_VERSION);
  app.footer(msgtool::StatusHelp(""));
  msgtool::CommandRun run;
  for (msgtool::RegisterCommand add : kCommands) add(app, run);
  for (CLI::App* command : app.get_subcommands({}))
    command->footer(msgtool::StatusHelp(command->get_name()));
  // The first word that is not an option names the command.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    std::vector<std::string> commands = CommandNames(app);
    if (std::find(commands.begin(), commands.end(), argv[i]) == commands.end())
      return Fail(UnknownCommand(argv[i], commands));
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Fail(ParseErrorLine(app, e));
  }
  try {
    return run();
  } catch (const msgtool::ToolError& e) {
    std::fprintf(stderr, "msgtool: %s: %s\n", e.subject().c_str(), e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
