// msgtool show FILE ID [--arg TEXT]... [--max-width N] [--ignore-inserts]
//              [--lang N|NAME] [--output FILE]
#include "common/utf8.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/format.h"

namespace msgtool {

namespace {

// Filled by the options registered below. `args` holds insertion strings in command-line order,
// and `language` -1 means no --lang was given.
struct ShowOptions {
  std::string file, id, output;
  std::vector<std::string> args;
  unsigned maxWidth = 0;
  bool ignoreInserts = false;
  int language = -1;
  unsigned pointerBits = 0;
};

}  // namespace

void RegisterShowCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ShowOptions>();
  CLI::App* command = app.add_subcommand(
      "show",
      "One message rendered as FormatMessageW renders it from the module with an argument "
      "array of strings (--arg gives argument 1, 2, ... in order; typed inserts such as %2!x! "
      "read their argument as a number: 42, -7, 0x1F)");
  AddModuleArgument(command, options->file);
  command->add_option("ID", options->id, "Message identifier: 0xC0000FA0 or 3221229472")
      ->required();
  // With allow_extra_args(false), each --arg takes exactly one value. Repeating the option
  // therefore appends argument 1, 2, ... in order.
  command->add_option("-a,--arg", options->args, "An insertion string (repeat for each)")
      ->option_text("TEXT")
      ->allow_extra_args(false);
  AddFormatOptions(command, options->maxWidth, options->ignoreInserts, options->pointerBits);
  AddLanguageOption(command, options->language, LanguageDefault::kPlatformChoice);
  AddOutputOption(command, options->output);
  command->callback([options, &run] {
    run = [options] {
      // The identifier is checked before the output is opened or the module loaded, so a mistyped
      // ID fails before any file is touched.
      std::optional<std::uint32_t> id = ParseMessageId(options->id);
      if (!id)
        throw ToolError(options->id, "not a message identifier (0x and hex digits, or decimal)");
      OutputFile out(options->output, {options->file});
      Catalog catalog = LoadCatalogOrFail(options->file);
      RequireLanguage(catalog, options->file, options->language);
      const Message* message = catalog.Find(*id, ChooseLanguage(options->language));
      if (!message)
        throw ToolError(InputName(options->file), NoMessage(*id, options->language), kExitNotFound);
      // args[i] is insertion argument i + 1, converted from UTF-8 to the UTF-16 the formatter
      // takes. A bad one is reported by its 1-based number, as --arg counts them.
      std::vector<std::u16string> args(options->args.size());
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (!common::Utf8ToUtf16(options->args[i], args[i]))
          throw ToolError("argument " + std::to_string(i + 1), "not UTF-8");
      }
      std::u16string text;
      // FormatMessageText returns false and sets `error`. The identifier is then reported in hex,
      // as HexId writes it, e.g. 0xC0000FA0.
      std::string error;
      if (!FormatMessageText(message->text, args,
                             MakeFormatOptions(catalog, options->maxWidth, options->ignoreInserts,
                                               options->pointerBits),
                             text, error)) {
        throw ToolError(InputName(options->file), "message " + HexId(*id) + ": " + error);
      }
      // The text is written as UTF-8 and committed only after formatting succeeded, so a failure
      // leaves no partial output.
      out.Write(common::Utf16ToUtf8(text));
      out.Commit();
      return kExitOk;
    };
  });
}

}  // namespace msgtool
