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

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"

namespace msgtool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitBreaking = 1;  // diff: a change that breaks callers
constexpr int kExitError = 2;

// A failure reported as the one line "msgtool: SUBJECT: WHAT", exit status 2.
class ToolError : public std::runtime_error {
 public:
  ToolError(std::string subject, const std::string& what)
      : std::runtime_error(what), m_subject(std::move(subject)) {}
  const std::string& subject() const { return m_subject; }

 private:
  std::string m_subject;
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

// The catalog of a module or exported JSON file; ToolError naming the file
// otherwise.
Catalog LoadCatalogOrFail(const std::string& path);

// The FILE argument: a module or catalog JSON.
void AddModuleArgument(CLI::App* command, std::string& path);

// --output FILE: where a subcommand writes (standard output when empty).
void AddOutputOption(CLI::App* command, std::string& path);
// Writes `data` to the file, or to standard output when `path` is empty.
void WriteOutput(const std::string& path, std::string_view data);

// --lang N, and the language it names (none when not given).
void AddLanguageOption(CLI::App* command, int& language);
std::optional<std::uint16_t> LanguageOf(int language);

// --max-width, --ignore-inserts and --pointer-bits, and the formatter
// options they give for a catalog (pointer size 0: the catalog's own).
void AddFormatOptions(CLI::App* command, unsigned& maxWidth, bool& ignoreInserts,
                      unsigned& pointerBits);
FormatOptions MakeFormatOptions(const Catalog& catalog, unsigned maxWidth, bool ignoreInserts,
                                unsigned pointerBits);

}  // namespace msgtool
