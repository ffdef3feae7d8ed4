// msgtool evtx LOG... [--module FILE] [--source NAME=FILE]... [--registry FILE.reg --root DIR]
//              [--parameter-file FILE]... [--only-source NAME]... [--exclude-source NAME]...
//              [--only-id IDS]... [--exclude-id IDS]... [--only-level LEVELS]...
//              [--exclude-level LEVELS]... [--only-record NUMBERS]... [--since TIME]
//              [--until TIME] [--first N | --last N] [--time-zone ZONE]
//              [--format text|json|xml] [--jobs N] [--max-width N] [--ignore-inserts]
//              [--pointer-bits N] [--lang N|NAME] [--output FILE]
//
// Windows event logs read off Windows, every record with its message text:
// the record's fields, its insertion strings and the text its source's
// message file gives for its identifier (event_text.h), or why there is
// none, in one of three forms (evtx/record_output.h), of the records the
// filter selects (evtx/record_filter.h), times in the zone chosen
// (evtx/file_time.h). A damaged part of a
// log is reported on standard error and skipped; the rest is read and the
// exit status is 2 at the end.
//
// With --jobs N, N chunks of the logs are read at once, of one log or of
// several (N whole logs under --first or --last), each thread with its own
// message files (log_reader.h); their output is written in the order of
// the logs on the command line and of the chunks in each
// (ordered_output.h), memory bounded whatever the size of the logs.
#include <memory>
#include <optional>

#include "common/utf8.h"
#include "pe/pe_image.h"
#include "pe/type_library_header.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/cli/log_reader.h"
#include "tools/msgtool/cli/ordered_output.h"
#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/core/reg_export.h"
#include "tools/msgtool/evtx/file_time.h"
#include "tools/msgtool/evtx/record_filter.h"
#include "tools/msgtool/evtx/record_output.h"
#include "tools/msgtool/harvest/event_sources.h"
#include "tools/msgtool/harvest/harvest.h"

namespace msgtool {

namespace {

// With --jobs N, the chunks read at once or waiting to be written are at
// most this many per job, each holding at most this much output while it
// waits for its turn: memory bounded by a few chunks per job.
constexpr std::size_t kPiecesAheadPerJob = 4;
constexpr std::size_t kQueuedBytesPerPiece = 2 * kFlushBytes;
// The chunks read from the files ahead of the jobs, per job.
constexpr std::size_t kReadAheadPerJob = 2;
// Output that comes in pieces of at least this size is written as it comes;
// smaller pieces (a small log's, warning lines) are gathered up to
// kFlushBytes first.
constexpr std::size_t kWrittenAsItComes = std::size_t{64} << 10;

struct EvtxOptions {
  std::vector<std::string> logs;
  std::string module, registry, root, output, format = "text";
  std::vector<std::string> sources, parameterFiles, onlySources, exceptSources, onlyIds, exceptIds,
      onlyLevels, exceptLevels, onlyRecords;
  std::string since, until, timeZone = "UTC";
  std::uint64_t first = 0, last = 0;
  unsigned jobs = 1;
  unsigned maxWidth = 0;
  bool ignoreInserts = false;
  unsigned pointerBits = 0;
  int language = -1;
};

// A list option's values added by add(value), which says what is wrong
// with one it cannot take.
template <typename Add>
void AddEach(const char* option, const std::vector<std::string>& values, const Add& add) {
  for (const std::string& value : values) {
    if (std::optional<std::string> wrong = add(value)) throw ToolError(option, *wrong);
  }
}

// A time of --since or --until, as FILETIME.
std::optional<std::uint64_t> TimeOption(const char* option, const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<std::uint64_t> time = evtx::ParseTime(text);
  if (!time)
    throw ToolError(option, "'" + text +
                                "' is not a time (ISO 8601: 2024-03-01, 2024-03-01T12:00:00Z, "
                                "2024-03-01T13:00:00+01:00)");
  return time;
}

evtx::RecordFilter MakeFilter(const EvtxOptions& options) {
  evtx::RecordFilter filter;
  auto sources = [](std::vector<std::u16string>& into) {
    return [&into](const std::string& name) -> std::optional<std::string> {
      std::u16string wide;
      if (!common::Utf8ToUtf16(name, wide)) return "not UTF-8 text";
      into.push_back(std::move(wide));
      return std::nullopt;
    };
  };
  AddEach("--only-source", options.onlySources, sources(filter.sources));
  AddEach("--exclude-source", options.exceptSources, sources(filter.exceptSources));
  AddEach("--only-id", options.onlyIds, [&](auto& list) { return evtx::AddIds(list, filter.ids); });
  AddEach("--exclude-id", options.exceptIds,
          [&](auto& list) { return evtx::AddIds(list, filter.exceptIds); });
  AddEach("--only-level", options.onlyLevels,
          [&](auto& list) { return evtx::AddLevels(list, filter.levels); });
  AddEach("--exclude-level", options.exceptLevels,
          [&](auto& list) { return evtx::AddLevels(list, filter.exceptLevels); });
  AddEach("--only-record", options.onlyRecords,
          [&](auto& list) { return evtx::AddRecordNumbers(list, filter.records); });
  // A time without an offset is one of the zone chosen.
  if (!evtx::UseTimeZone(options.timeZone))
    throw ToolError("--time-zone", "'" + options.timeZone +
                                       "' is not a time zone (UTC, local, or a tz database "
                                       "name such as Europe/Berlin)");
  filter.since = TimeOption("--since", options.since);
  filter.until = TimeOption("--until", options.until);
  if (filter.since && filter.until && *filter.until <= *filter.since)
    throw ToolError("--until", "'" + options.until + "' is not after --since");
  return filter;
}

MessageFileName HostFile(const std::string& path) {
  MessageFileName name;
  name.form = MessageFileName::PathForm::kHost;
  name.hostPath = path;
  return name;
}

// The sources the module's own registration declares
// (harvest/event_sources.h).
std::vector<EventSource> ModuleSources(const std::string& path) {
  const std::string name = InputName(path);
  try {
    std::optional<std::vector<EventSource>> sources =
        harvest::EventSourcesOfModule(pe::Image::FromBytes(ReadWholeFile(path)), path);
    if (!sources) {
      throw ToolError(name,
                      "no registration script (resource REGISTRY 101) to name its event sources; "
                      "map them with --source NAME=FILE",
                      kExitNotFound);
    }
    return std::move(*sources);
  } catch (const pe::FormatError& e) {
    throw ToolError(name, e.what());
  } catch (const harvest::HarvestError& e) {
    throw ToolError(name, e.what());
  } catch (const pe::TypeLibraryError& e) {
    throw ToolError(name, e.what());
  }
}

EventTextSetup MakeTextSetup(const EvtxOptions& options, evtx::RecordFormat format) {
  EventTextSetup setup;
  EventTextOptions& text = setup.options;
  text.language = ChooseLanguage(options.language);
  text.givenLanguage = options.language;
  text.maxWidth = options.maxWidth;
  text.inserts = options.ignoreInserts ? InsertMode::kIgnore : InsertMode::kReplace;
  text.pointerBits = options.pointerBits;
  text.encoding = evtx::RecordWriter::EncodingOf(format);
  for (const std::string& file : options.parameterFiles) {
    RequireReadable(file);
    text.defaultParameterFiles.push_back(HostFile(file));
  }
  if (!options.registry.empty()) {
    if (options.root.empty())
      throw ToolError("--registry", "needs --root DIR, the Windows volume its paths are on");
    if (!IsDirectory(options.root)) throw ToolError(options.root, "not a directory (--root)");
    setup.root = options.root;
    const std::vector<std::uint8_t> bytes = ReadWholeFile(options.registry);
    try {
      setup.sources =
          EventSourcesOf(ReadRegExport(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size())),
                         SourceOrigin::kRegistry);
    } catch (const RegExportError& e) {
      throw ToolError(InputName(options.registry), e.what());
    }
  } else if (!options.root.empty()) {
    throw ToolError("--root", "stands for the volume of a --registry export; give one");
  }
  if (!options.module.empty()) {
    for (EventSource& source : ModuleSources(options.module))
      setup.sources.push_back(std::move(source));
  }
  for (const std::string& mapping : options.sources) {
    const std::size_t equals = mapping.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == mapping.size())
      throw ToolError("--source", "'" + mapping + "' is not NAME=FILE");
    EventSource source;
    source.origin = SourceOrigin::kCommandLine;
    if (!common::Utf8ToUtf16(mapping.substr(0, equals), source.name))
      throw ToolError("--source", "not UTF-8 text");
    RequireReadable(mapping.substr(equals + 1));
    source.messageFiles.push_back(HostFile(mapping.substr(equals + 1)));
    setup.sources.push_back(std::move(source));
  }
  return setup;
}

int Evtx(const EvtxOptions& options) {
  std::vector<std::string> inputs = options.logs;
  for (const std::string* extra : {&options.module, &options.registry}) {
    if (!extra->empty()) inputs.push_back(*extra);
  }
  RequireOneStandardInput(inputs);
  static const std::pair<const char*, evtx::RecordFormat> kFormats[] = {
      {"text", evtx::RecordFormat::kText},
      {"json", evtx::RecordFormat::kJson},
      {"xml", evtx::RecordFormat::kXml}};
  evtx::RecordFormat format = evtx::RecordFormat::kText;
  for (const auto& [name, value] : kFormats) {
    if (options.format == name) format = value;
  }
  const evtx::RecordFilter filter = MakeFilter(options);
  evtx::RecordLimit limit;
  if (options.first) limit = {evtx::RecordLimit::Kind::kFirst, options.first};
  if (options.last) limit = {evtx::RecordLimit::Kind::kLast, options.last};
  LogProgress progress;
  progress.logs = options.logs.size();
  for (const std::string& log : options.logs) progress.totalBytes += InputSize(log);
  const EventTextSetup setup = MakeTextSetup(options, format);
  OutputFile sink(options.output, inputs);
  ProgressLine line(progress);
  if (options.module.empty() && options.registry.empty() && options.sources.empty())
    line.Warn(
        "msgtool: evtx: no message files given, so no record has its text; name them with "
        "--module FILE, --source NAME=FILE or --registry FILE.reg --root DIR\n");
  if (format == evtx::RecordFormat::kXml) sink.Write(evtx::RecordWriter::Prologue(format));

  std::atomic<bool> clean{true};
  std::atomic<std::uint64_t> selected{0};
  // A limit counts over a whole log: then each log is read by one job.
  const LogPieces cut =
      limit.kind == evtx::RecordLimit::Kind::kAll ? LogPieces::kChunks : LogPieces::kWholeLogs;
  LogFeed feed(options.logs, progress, cut,
               options.jobs > 1 && cut == LogPieces::kChunks ? kReadAheadPerJob * options.jobs : 0);
  std::vector<LogPiece> pieces(options.jobs);
  std::vector<std::unique_ptr<LogReader>> readers(options.jobs);
  std::string pending;  // small pieces of output, gathered
  OrderedWork work;
  work.threads = options.jobs;
  work.ahead = kPiecesAheadPerJob * options.jobs;
  work.queuedBytes = kQueuedBytesPerPiece;
  work.tickEvery = ProgressLine::kProgressEvery;
  work.take = [&](std::size_t, unsigned thread) { return feed.Next(pieces[thread]); };
  work.produce = [&](std::size_t, unsigned thread, const EmitChunk& emit) {
    std::unique_ptr<LogReader>& reader = readers[thread];
    if (!reader) reader = std::make_unique<LogReader>(setup, format, filter, limit, progress);
    std::uint64_t count = 0;
    if (!reader->Read(pieces[thread], emit, count)) clean = false;
    selected += count;
  };
  work.drain = [&](OutputStream stream, const std::string& text) {
    if (stream == OutputStream::kWarnings) {
      if (!pending.empty()) sink.Write(pending);
      pending.clear();
      line.Warn(text);
    } else if (text.size() >= kWrittenAsItComes) {
      if (!pending.empty()) sink.Write(pending);
      pending.clear();
      sink.Write(text);
    } else {
      pending += text;
      if (pending.size() >= kFlushBytes) {
        sink.Write(pending);
        pending.clear();
      }
    }
  };
  work.tick = [&] { line.Tick(); };
  RunInOrder(work);
  if (!pending.empty()) sink.Write(pending);
  if (format == evtx::RecordFormat::kXml) sink.Write(evtx::RecordWriter::Epilogue(format));
  line.Clear();
  sink.Commit();
  if (!clean) return kExitError;
  return selected ? kExitOk : kExitNotFound;
}

}  // namespace

void RegisterEvtxCommand(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<EvtxOptions>();
  CLI::App* command = app.add_subcommand(
      "evtx",
      "Windows event logs (.evtx) read off Windows: every record (record number and event "
      "record ID, the event's time and the time the record was written, level, computer, log, "
      "source, event id and qualifiers, keywords, event data) with the text its source's "
      "message file gives for it, rendered as FormatMessageW renders it, or why there is none. "
      "Damaged parts of a log are reported on standard error and skipped");
  command->add_option("LOG", options->logs, "Event logs (.evtx); - reads standard input")
      ->required();
  // An option given once for each value (a list option takes its items
  // separated by commas in one value).
  const auto Repeatable = [command](const char* name, std::vector<std::string>& values,
                                    const char* help, const char* text) {
    command->add_option(name, values, help)->allow_extra_args(false)->option_text(text);
  };
  command
      ->add_option("--module", options->module,
                   "A module whose registration script names event sources: it renders the "
                   "events of those sources (for Messages.dll: the twenty sources of the log "
                   "VTRA)")
      ->option_text("FILE");
  Repeatable("--source", options->sources,
             "Render the events of source NAME with the message file FILE (any log; "
             "repeatable; before --module and --registry)",
             "NAME=FILE");
  command
      ->add_option("--registry", options->registry,
                   "A reg export of a machine's HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
                   "Eventlog key (UTF-16 or REGEDIT4): each source's EventMessageFile (files "
                   "separated by ;, tried in order) and ParameterMessageFile, found under --root")
      ->option_text("FILE.reg");
  command
      ->add_option("--root", options->root,
                   "The directory that stands for the Windows volume (C:) of --registry; "
                   "%SystemRoot% and %windir% are C:\\Windows, %ProgramFiles% C:\\Program Files, "
                   "%ProgramData% C:\\ProgramData; names are matched ignoring case")
      ->option_text("DIR");
  Repeatable("--parameter-file", options->parameterFiles,
             "Parameter message file of the sources that name none: an insertion string's "
             "%%N becomes its message N (repeatable, tried in order)",
             "FILE");
  Repeatable("--only-source", options->onlySources,
             "Only the records of this source (or provider), ignoring case; repeatable", "NAME");
  Repeatable("--exclude-source", options->exceptSources,
             "Not the records of this source (or provider), ignoring case; repeatable", "NAME");
  Repeatable("--only-id", options->onlyIds,
             "Only the records with one of these event ids (up to 0xFFFF) or message "
             "identifiers ((qualifiers << 16) | id, e.g. 0xC0000FA0): a list of ids and "
             "ranges, 4000-4100,4182; repeatable",
             "IDS");
  Repeatable("--exclude-id", options->exceptIds,
             "Not the records with one of these ids (as --only-id); repeatable", "IDS");
  Repeatable("--only-level", options->onlyLevels,
             "Only the records of one of these levels: critical, error, warning, "
             "information (0 or 4), verbose, or a number or range of numbers, in a list: "
             "error,warning; repeatable",
             "LEVELS");
  Repeatable("--exclude-level", options->exceptLevels,
             "Not the records of one of these levels (as --only-level); repeatable", "LEVELS");
  Repeatable("--only-record", options->onlyRecords,
             "Only the records with one of these numbers (the event's EventRecordID, else "
             "the record header's): a list of numbers and ranges, 100-200,305; repeatable",
             "NUMBERS");
  command
      ->add_option("--since", options->since,
                   "Only the events created at TIME or later (TimeCreated; records without it "
                   "are left out): an ISO 8601 date or time, 2024-03-01, 2024-03-01T12:00:00Z, "
                   "2024-03-01T13:00+01:00; without an offset, of --time-zone")
      ->option_text("TIME");
  command->add_option("--until", options->until, "Only the events created before TIME (as --since)")
      ->option_text("TIME");
  auto* first =
      command
          ->add_option("--first", options->first,
                       "Only the first N records each log selects; its reading stops there")
          ->check(CLI::PositiveNumber)
          ->option_text("N");
  command
      ->add_option("--last", options->last,
                   "Only the last N records each log selects (their output held until the log "
                   "ends)")
      ->check(CLI::PositiveNumber)
      ->excludes(first)
      ->option_text("N");
  command
      ->add_option("--time-zone", options->timeZone,
                   "The zone times are shown in, with their offset: UTC (default, times end in "
                   "Z), local (the system's), or a tz database name (Europe/Berlin); XML's "
                   "SystemTime stays UTC")
      ->option_text("ZONE");
  command
      ->add_option("-f,--format", options->format,
                   "text (default, as an event viewer shows records, control characters shown "
                   "as ^[ or <U+009B>), json (one JSON line per record: render's id and text "
                   "or error, with the record's fields and named data) or xml "
                   "(the event XML with its RenderingInfo, in an Events element)")
      ->check(CLI::IsMember({"text", "json", "xml"}));
  command
      ->add_option("-j,--jobs", options->jobs,
                   "Read up to N chunks of the logs at once, of one large log or of several "
                   "(output in the order of the logs and of the records in each)")
      ->check(CLI::Range(1u, 256u))
      ->option_text("N");
  AddFormatOptions(command, options->maxWidth, options->ignoreInserts, options->pointerBits);
  AddLanguageOption(command, options->language, LanguageDefault::kPlatformChoice);
  AddOutputOption(command, options->output);
  command->callback([options, &run] { run = [options] { return Evtx(*options); }; });
}

}  // namespace msgtool
