// msgtool render FILE [--input FILE] [--max-width N] [--ignore-inserts]
//                [--lang N|NAME] [--output FILE]
//
// JSON lines in, JSON lines out, in input order: each line an event, each
// answered by one line (EventRenderer, core/event_line.h).
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/core/event_line.h"

namespace msgtool {

namespace {

// Filled by the CLI11 options registered below. An empty `input` means standard input, and
// `language` -1 means no --lang was given.
struct RenderOptions {
  std::string file, input, output;
  unsigned maxWidth = 0;
  bool ignoreInserts = false;
  int language = -1;
  unsigned pointerBits = 0;
};

int Render(const RenderOptions& options) {
  // An empty --input becomes "-". That same name goes to the standard-input check, to the output
  // file and to InputStream, so all three see the stream that is actually read.
  const std::string events = options.input.empty() ? "-" : options.input;
  RequireOneStandardInput({options.file, events});
  OutputFile sink(options.output, {options.file, events});
  Catalog catalog = LoadCatalogOrFail(options.file);
  RequireLanguage(catalog, options.file, options.language);
  EventRenderer renderer(
      catalog, ChooseLanguage(options.language), options.language,
      MakeFormatOptions(catalog, options.maxWidth, options.ignoreInserts, options.pointerBits));
  InputStream in(events);
  LineReader lines(in);
  std::string out;
  std::string_view line;
  // A line of only spaces and tabs gets no answer line. The reader still counts it, so the number
  // passed to Line stays that line's place in the input.
  while (lines.Next(line)) {
    if (line.find_first_not_of(" \t") != std::string_view::npos)
      renderer.Line(line, lines.Count(), out);
    // Answers collect in `out` and are written in batches of at least kFlushBytes. Memory stays
    // bounded on a long input, and the writes stay large.
    if (out.size() >= kFlushBytes) {
      sink.Write(out);
      out.clear();
    }
  }
  // The remainder goes out after the loop. Commit is reached only when no line, read or write
  // threw first.
  sink.Write(out);
  sink.Commit();
  return kExitOk;
}

}  // namespace

void RegisterRenderCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = app.add_subcommand(
      "render",
      "Batch rendering for pipelines: JSON lines in ({\"id\": 3221229472 or \"0xC0000FA0\", "
      "\"strings\": [...]}, or \"event_id\" and \"qualifiers\" as the event log stores them), "
      "one JSON line out per event ({\"id\", \"text\"}, or {\"line\", \"id\", \"error\"}), in "
      "input order");
  AddModuleArgument(command, options->file);
  command
      ->add_option("-i,--input", options->input,
                   "Read events from FILE, not standard input (- is standard input)")
      ->option_text("FILE");
  AddFormatOptions(command, options->maxWidth, options->ignoreInserts, options->pointerBits);
  AddLanguageOption(command, options->language, LanguageDefault::kPlatformChoice);
  AddOutputOption(command, options->output);
  // The callback only stores the closure that `run` later calls. The shared_ptr keeps the options
  // alive after this function returns.
  command->callback([options, &run] { run = [options] { return Render(*options); }; });
}

}  // namespace msgtool
