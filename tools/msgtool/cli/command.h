// What msgtool's subcommands share. Each subcommand lives in its own source
// file and registers itself with Register<Name>Command; main.cpp lists them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/msgtool/cli/files.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"

namespace msgtool {

// Exit statuses (README.md lists them per command, as StatusHelp does).
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;  // a readable file lacks what was asked for
constexpr int kExitBreaking = 1;  // diff: a change that breaks callers
constexpr int kExitError = 2;     // the command line, a file, the output
// The exit statuses of a command for its --help; of all for msgtool --help
// when `command` is empty.
const char* StatusHelp(std::string_view command);

// A failure reported as the one line "msgtool: SUBJECT: WHAT".
class ToolError : public std::runtime_error {
 public:
  ToolError(std::string subject, const std::string& what, int status = kExitError)
      : std::runtime_error(what), m_subject(std::move(subject)), m_status(status) {}
  const std::string& subject() const { return m_subject; }
  int status() const { return m_status; }

 private:
  std::string m_subject;
  int m_status;
};

// The chosen subcommand's work; returns the exit status.
using CommandRun = std::function<int()>;
using RegisterCommand = void (*)(CLI::App& app, CommandRun& run);

void RegisterListCommand(CLI::App& app, CommandRun& run);
void RegisterShowCommand(CLI::App& app, CommandRun& run);
void RegisterRenderCommand(CLI::App& app, CommandRun& run);
void RegisterExportCommand(CLI::App& app, CommandRun& run);
void RegisterDiffCommand(CLI::App& app, CommandRun& run);
void RegisterHarvestCommand(CLI::App& app, CommandRun& run);
void RegisterEvtxCommand(CLI::App& app, CommandRun& run);

// The catalog of a module or exported JSON file ("-": standard input);
// ToolError naming the file otherwise, exit status 1 for a module without a
// message table.
Catalog LoadCatalogOrFail(const std::string& path);

// The FILE argument: a module or catalog JSON.
void AddModuleArgument(CLI::App* command, std::string& path);

// --output FILE: where a subcommand writes (standard output when empty or
// "-"; OutputFile, files.h).
void AddOutputOption(CLI::App* command, std::string& path);

// What a command does without --lang.
enum class LanguageDefault {
  kEveryLanguage,   // list, export: the messages of every language
  kPlatformChoice,  // show, render: FormatMessage's choice for language 0
};
// --lang N|NAME (a number, or a locale name such as de-DE, kept as its
// number; -1 when not given).
void AddLanguageOption(CLI::App* command, int& language,
                       LanguageDefault mode = LanguageDefault::kEveryLanguage);
// The language --lang gives, or else the platform's choice for the caller's
// locale (LC_ALL, LC_MESSAGES, LANG).
LanguageChoice ChooseLanguage(int language);
// ToolError with exit status 1 when --lang names a language the catalog of
// `path` lacks.
void RequireLanguage(const Catalog& catalog, const std::string& path, int language);
// The catalog of `path` as list and export write it: every language, or only
// the one --lang names (exit status 1 when the catalog lacks it).
Catalog LoadCatalogInLanguage(const std::string& path, int language);

// --max-width, --ignore-inserts and --pointer-bits, and the formatter
// options they give for a catalog (pointer size 0: the catalog's own).
void AddFormatOptions(CLI::App* command, unsigned& maxWidth, bool& ignoreInserts,
                      unsigned& pointerBits);
FormatOptions MakeFormatOptions(const Catalog& catalog, unsigned maxWidth, bool ignoreInserts,
                                unsigned pointerBits);

}  // namespace msgtool
