// The msgtool command line as users run it: exit statuses and the one error
// line, standard input for "-", outputs that never lose a file, the release
// check against the 3.0.33.0 baseline, the .mc export compiled back by windmc
// to the product's message table byte for byte and to a table in several
// languages, the .tsv export against the catalog source, and render's JSON
// lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "pe/pe_image.h"
#include "pe/resource_formats.h"
#include "platform/testing/run_directory.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// Runs a shell command line; `out` is what it wrote to standard output.
Result RunCommand(const std::string& command) {
  Result result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Msgtool(const std::string& args) { return std::string(MSGTOOL) + " " + args; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `name` in the run's own directory, removed when the program ends.
std::string Scratch(const std::string& name) {
  static const platform::testing::RunDirectory run("msgtool_cli_");
  return run.File(name);
}

const char* const kProducts[] = {PRODUCT_DLL_X86, PRODUCT_DLL_X64};
const std::string kBaseline = SOURCE_DIR "/resources/catalog-3.0.33.0.json";

// A new user's mistakes, each one line "msgtool: ..." on standard error and
// its status: 2 for the command line, a file that cannot be read or is no
// module, the output; 1 for a readable module that lacks what was asked for.
TEST(CliTest, ErrorsAreOneLineWithTheirStatus) {
  const std::string dll = PRODUCT_DLL_X86;
  const std::string notPe = Scratch("not-pe");
  std::ofstream(notPe) << "plain text";
  const std::string empty = Scratch("empty.dll");
  std::ofstream{empty};
  const std::string events = Scratch("errors.jsonl");
  std::ofstream(events) << "{\"id\": 1001}\n";
  const std::string copy = Scratch("copy.dll");
  const std::string hardLink = Scratch("hard.dll");
  const std::string symLink = Scratch("sym.dll");
  ASSERT_EQ(RunCommand("cp " + dll + " " + copy + " && ln -f " + copy + " " + hardLink +
                       " && ln -sf " + copy + " " + symLink)
                .status,
            0);
  const std::string noTable = NO_TABLE_DLL;
  struct Case {
    std::string args;  // a shell command line's msgtool arguments (and redirection)
    int status;
    std::string line;  // standard error
  };
  const Case cases[] = {
      // The command line.
      {"lst " + dll, 2, "msgtool: 'lst' is not a command; did you mean 'list'?\n"},
      {"shwo " + dll + " 1", 2, "msgtool: 'shwo' is not a command; did you mean 'show'?\n"},
      {"frobnicate", 2, "msgtool: 'frobnicate' is not a command (msgtool --help lists them)\n"},
      {"", 2,
       "msgtool: a command is required (list, show, render, export, diff, harvest, evtx); msgtool "
       "--help describes them\n"},
      {"show " + dll, 2, "msgtool: show: ID is required\n"},
      {"list " + dll + " --bogus", 2,
       "msgtool: list: The following argument was not expected: --bogus\n"},
      {"list " + dll + " --lang abc", 2,
       "msgtool: list: --lang: 'abc' is neither a language number (up to 0xFFFF) nor a known "
       "locale name (en-US, de-DE, ...)\n"},
      {"show " + dll + " 1001 --lang xx-YY", 2,
       "msgtool: show: --lang: 'xx-YY' is neither a language number (up to 0xFFFF) nor a known "
       "locale name (en-US, de-DE, ...)\n"},
      {"render " + dll + " --lang 0x10000 < /dev/null", 2,
       "msgtool: render: --lang: '0x10000' is neither a language number (up to 0xFFFF) nor a "
       "known locale name (en-US, de-DE, ...)\n"},
      {"export " + dll + " --format xml", 2,
       "msgtool: export: --format: xml not in {json,mc,tsv}\n"},
      {"export " + dll + " --format mc --line-ends lf", 2,
       "msgtool: export: --line-ends: lf not in {crlf,exact}\n"},
      {"show " + dll + " nonsense", 2,
       "msgtool: nonsense: not a message identifier (0x and hex digits, or decimal)\n"},
      // Files that cannot be read, in the system's words for FILE, --input and --output alike.
      {"list /nonexistent/x.dll", 2, "msgtool: /nonexistent/x.dll: No such file or directory\n"},
      {"render " + dll + " --input /nonexistent/x.jsonl", 2,
       "msgtool: /nonexistent/x.jsonl: No such file or directory\n"},
      {"list " + dll + " -o /nonexistent/x.txt", 2,
       "msgtool: /nonexistent/x.txt: No such file or directory\n"},
      // An existing target whose directory takes no new file: the temporary file is named.
      {"list " + dll + " -o /proc/version", 2,
       "msgtool: /proc/version: cannot create the temporary file /proc/.version.XXXXXX beside it: "
       "No such file or directory\n"},
      {"diff " + kBaseline + " /nonexistent", 2,
       "msgtool: /nonexistent: No such file or directory\n"},
      {"list /tmp", 2, "msgtool: /tmp: Is a directory\n"},
      {"render " + dll + " --input /tmp", 2, "msgtool: /tmp: Is a directory\n"},
      {"list " + dll + " -o /tmp", 2, "msgtool: /tmp: Is a directory\n"},
      {"list " + empty, 2, "msgtool: " + empty + ": empty\n"},
      {"list " + notPe, 2, "msgtool: " + notPe + ": not a PE image (no MZ header)\n"},
      // Standard input.
      {"list - < /dev/null", 2, "msgtool: standard input: empty\n"},
      {"list - < " + notPe, 2, "msgtool: standard input: not a PE image (no MZ header)\n"},
      {"diff - - < " + kBaseline, 2,
       "msgtool: standard input: named by more than one argument ('-'); it can be read only "
       "once\n"},
      {"render - < " + dll, 2,
       "msgtool: standard input: named by more than one argument ('-'); it can be read only "
       "once\n"},
      // The output named as an input: the same file by any name.
      {"export " + copy + " --format json -o " + copy, 2,
       "msgtool: " + copy + ": the same file as the input " + copy +
           "; write the output elsewhere\n"},
      {"export " + copy + " --format json -o " + hardLink, 2,
       "msgtool: " + hardLink + ": the same file as the input " + copy +
           "; write the output elsewhere\n"},
      {"list " + symLink + " -o " + copy, 2,
       "msgtool: " + copy + ": the same file as the input " + symLink +
           "; write the output elsewhere\n"},
      {"render " + dll + " --input " + events + " -o " + events, 2,
       "msgtool: " + events + ": the same file as the input " + events +
           "; write the output elsewhere\n"},
      {"list - -o " + copy + " < " + copy, 2,
       "msgtool: " + copy + ": the same file as standard input; write the output elsewhere\n"},
      {"diff " + kBaseline + " " + dll + " -o " + kBaseline, 2,
       "msgtool: " + kBaseline + ": the same file as the input " + kBaseline +
           "; write the output elsewhere\n"},
      // Rendering the platform refuses.
      {"show " + dll + " 0xC0000FA0", 2,
       "msgtool: " + dll + ": message 0xC0000FA0: insert %1: no argument 1 (0 given)\n"},
      // Readable, but without what was asked for.
      {"list " + noTable, 1, "msgtool: " + noTable + ": no message table in the module\n"},
      {"render " + noTable + " < /dev/null", 1,
       "msgtool: " + noTable + ": no message table in the module\n"},
      {"show " + dll + " 0x12345678", 1, "msgtool: " + dll + ": no message 0x12345678\n"},
      {"show " + dll + " 1001 --lang 1031", 1,
       "msgtool: " + dll + ": no message in language 1031\n"},
      {"list " + dll + " --lang 1031", 1, "msgtool: " + dll + ": no message in language 1031\n"},
      {"render " + dll + " --lang 1031 < /dev/null", 1,
       "msgtool: " + dll + ": no message in language 1031\n"},
      {"export " + dll + " --format json --lang 1031", 1,
       "msgtool: " + dll + ": no message in language 1031\n"},
      // diff's 1 is a breaking change: a module without a table is an error there.
      {"diff " + kBaseline + " " + noTable, 2,
       "msgtool: " + noTable + ": no message table in the module\n"},
  };
  const std::string before = ReadFile(copy);
  for (const Case& c : cases) {
    Result r = RunCommand(Msgtool(c.args) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.line) << c.args;
  }
  EXPECT_EQ(ReadFile(copy), before);
  EXPECT_EQ(ReadFile(events), "{\"id\": 1001}\n");
}

// Standard input stands for a module, a catalog or the events.
TEST(CliTest, DashReadsStandardInput) {
  const std::string dll = PRODUCT_DLL_X64;
  struct Case {
    std::string piped;   // the file sent through a pipe
    std::string args;    // msgtool's arguments, "-" for it
    std::string direct;  // the same, naming the file
  };
  const Case cases[] = {
      {dll, "list -", "list " + dll},
      {dll, "show - 0x3E9 --arg x", "show " + dll + " 0x3E9 --arg x"},
      {kBaseline, "diff - " + dll, "diff " + kBaseline + " " + dll},
      {kBaseline, "export - --format json", "export " + kBaseline + " --format json"},
      {dll, "harvest - --install-path 'C:\\M.dll'",
       "harvest " + dll + " --install-path 'C:\\M.dll'"},
  };
  for (const Case& c : cases) {
    Result piped = RunCommand("cat " + c.piped + " | " + Msgtool(c.args));
    Result direct = RunCommand(Msgtool(c.direct));
    EXPECT_EQ(piped.status, 0) << c.args;
    EXPECT_EQ(piped.out, direct.out) << c.args;
    EXPECT_FALSE(piped.out.empty()) << c.args;
  }
  const std::string events = Scratch("dash.jsonl");
  std::ofstream(events) << "{\"id\": 1001, \"strings\": [\"x\"]}\n";
  Result fromPipe = RunCommand("cat " + events + " | " + Msgtool("render " + dll + " --input -"));
  EXPECT_EQ(fromPipe.status, 0);
  EXPECT_EQ(fromPipe.out, "{\"id\":\"0x000003E9\",\"text\":\"x\\r\\n\"}\n");
  Result moduleFromPipe = RunCommand("cat " + dll + " | " + Msgtool("render - --input " + events));
  EXPECT_EQ(moduleFromPipe.out, fromPipe.out);
}

// --output replaces its target only when the command succeeds: a failure
// leaves the file as it was, and no temporary file stays behind.
TEST(CliTest, OutputReplacesItsTargetOnlyOnSuccess) {
  const std::string dll = PRODUCT_DLL_X86;
  const std::string dir = Scratch("output");
  ASSERT_EQ(RunCommand("rm -rf " + dir + " && mkdir -p " + dir).status, 0);
  const std::string target = dir + "/out.txt";
  const std::string link = dir + "/link.txt";
  std::ofstream(target) << "kept";
  ASSERT_EQ(RunCommand("chmod 640 " + target + " && ln -s out.txt " + link).status, 0);
  // Events that render writes part of (more than it writes at once) before
  // a line longer than it reads (64 MB).
  const std::string longEvents = Scratch("long.jsonl");
  ASSERT_EQ(
      RunCommand("(yes '{\"id\": 1001, \"strings\": [\"" + std::string(100, 'x') +
                 "\"]}' | head -n 20000; head -c 67200000 /dev/zero | tr '\\0' x) > " + longEvents)
          .status,
      0);
  EXPECT_EQ(RunCommand(Msgtool("render " + dll + " --input " + longEvents + " -o " + target) +
                       " 2>/dev/null")
                .status,
            2);
  EXPECT_TRUE(ReadFile(target) == "kept");
  RunCommand("rm -f " + longEvents);
  const std::string failing[] = {
      "show " + dll + " 0xC0000FA0",                  // the platform refuses the message
      "show " + dll + " 0x12345678",                  // no such message
      "list " + dll + " --lang 1031",                 // no such language
      "render " + dll + " --input /nonexistent/x",    // the events cannot be read
      "export " + dll + " --format tsv --lang 1031",  // no such language
      "diff /nonexistent " + dll,                     // a side cannot be read
  };
  for (const std::string& args : failing) {
    for (const std::string& out : {target, link}) {
      EXPECT_NE(RunCommand(Msgtool(args + " -o " + out) + " 2>/dev/null").status, 0) << args;
      EXPECT_EQ(ReadFile(target), "kept") << args;
    }
  }
  EXPECT_EQ(RunCommand("ls -A " + dir).out, "link.txt\nout.txt\n");
  // Success through the link replaces the file it names, keeping the link
  // and the file's permissions.
  Result shown = RunCommand(Msgtool("show " + dll + " 0x3E9 --arg x"));
  EXPECT_EQ(RunCommand(Msgtool("show " + dll + " 0x3E9 --arg x -o " + link)).status, 0);
  EXPECT_EQ(ReadFile(target), shown.out);
  EXPECT_EQ(RunCommand("test -L " + link + " && stat -c %a " + target).out, "640\n");
  EXPECT_EQ(RunCommand("ls -A " + dir).out, "link.txt\nout.txt\n");
  // A target that is no regular file is written as it is.
  EXPECT_EQ(RunCommand(Msgtool("list " + dll + " -o /dev/null")).status, 0);
}

TEST(CliTest, EveryCommandDescribesItself) {
  for (const char* command : {"list", "show", "render", "export", "diff", "harvest"}) {
    Result r = RunCommand(Msgtool(std::string(command) + " --help"));
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("--output"), std::string::npos) << command;
    EXPECT_NE(r.out.find("Exit status: 0 "), std::string::npos) << command;
  }
}

TEST(CliTest, ProductCatalogMatchesTheReleaseBaseline) {
  for (const char* product : kProducts) {
    Result r = RunCommand(Msgtool("diff " + kBaseline + " " + product));
    EXPECT_EQ(r.status, 0) << product << "\n" << r.out;
    EXPECT_EQ(r.out, "0 change(s), 0 breaking\n");
  }
  // A breaking change fails the check; a reworded text does not.
  std::string baseline = ReadFile(kBaseline);
  std::string removed = baseline, reworded = baseline;
  std::size_t line = removed.find("{\"id\": \"0xC0000FA0\"");
  removed.erase(line, removed.find('\n', line) + 1 - line);
  std::size_t text = reworded.find("Monitor started successfully.");
  ASSERT_NE(text, std::string::npos);
  reworded.replace(text, 7, "Watcher");
  std::ofstream(Scratch("removed.json")) << removed;
  std::ofstream(Scratch("reworded.json")) << reworded;
  Result broken =
      RunCommand(Msgtool("diff " + kBaseline + " " + Scratch("removed.json") + " --json"));
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.out.find("\"kind\": \"removed\""), std::string::npos);
  EXPECT_EQ(RunCommand(Msgtool("diff " + kBaseline + " " + Scratch("reworded.json"))).status, 0);
}

// Exports FILE as message-compiler source with `exportOptions` and compiles it
// with windmc into a fresh directory `dir`: what the one that failed wrote,
// or "" when both succeed.
std::string ExportAndCompileMc(const std::string& file, const std::string& exportOptions,
                               const std::string& dir) {
  if (RunCommand("rm -rf " + dir + " && mkdir -p " + dir).status != 0) return "cannot make " + dir;
  Result r = RunCommand(
      Msgtool("export " + file + " --format mc " + exportOptions + " -o " + dir + "/c.mc 2>&1"));
  if (r.status != 0) return r.out;
  r = RunCommand(std::string(WINDMC) + " -U -C 65001 -h " + dir + " -r " + dir + " " + dir +
                 "/c.mc 2>&1");
  return r.status == 0 ? "" : "windmc: " + r.out;
}

TEST(CliTest, McExportCompilesBackToTheSameMessageTable) {
  for (const char* product : kProducts) {
    const std::string dir = Scratch("mc");
    ASSERT_EQ(ExportAndCompileMc(product, "", dir), "");
    std::string compiled = ReadFile(dir + "/MSG00409.bin");
    pe::Image image = pe::Image::Load(product);
    std::string carried;
    for (const pe::Resource& r : image.Resources()) {
      if (r.type == pe::ResourceId::Number(pe::kResourceTypeMessageTable))
        carried.assign(r.data.begin(), r.data.end());
    }
    EXPECT_FALSE(carried.empty());
    EXPECT_TRUE(compiled == carried)
        << product << ": " << compiled.size() << " against " << carried.size() << " bytes";
  }
}

struct TableMessage {
  std::uint32_t id;
  std::uint16_t language;
  std::u16string text;
};

// `messages` as a catalog in JSON, what `msgtool export --format json` writes.
std::string CatalogJsonOf(const std::vector<TableMessage>& messages) {
  std::string json = "{\"format\": \"msgtool-catalog-1\", \"messages\": [\n";
  for (const TableMessage& m : messages) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\": \"0x%08X\", \"language\": %u, \"text\": \"", m.id,
                  static_cast<unsigned>(m.language));
    json += std::string(&m == &messages.front() ? "" : ",\n") + head;
    for (char c : common::Utf16ToUtf8(m.text))
      json += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    json += "\"}";
  }
  return json + "\n]}\n";
}

// show and render take the --lang language, a number or a locale name, and
// without it the platform's choice for language 0 in the caller's locale;
// list, export and diff keep every language.
TEST(CliTest, LanguagesAsThePlatformChoosesThem) {
  const std::string json = Scratch("choice.json");
  std::ofstream(json) << CatalogJsonOf({{1, 0x0407, u"eins\r\n"},
                                        {1, 0x0409, u"one\r\n"},
                                        {1, 0x040C, u"un\r\n"},
                                        {2, 0x0407, u"zwei\r\n"}});
  const std::string locale = "env -u LC_ALL -u LC_MESSAGES -u LANG ";
  struct Case {
    std::string command;  // a shell command line
    std::string out;
  };
  const Case cases[] = {
      {Msgtool("show " + json + " 1 --lang de-DE"), "eins\r\n"},
      {Msgtool("show " + json + " 1 --lang DE-de"), "eins\r\n"},
      {Msgtool("show " + json + " 1 --lang 0x407"), "eins\r\n"},
      {Msgtool("show " + json + " 1 --lang 1036"), "un\r\n"},
      {locale + "LANG=fr_FR.UTF-8 " + Msgtool("show " + json + " 1 --lang en-US"), "one\r\n"},
      {locale + "LANG=de_DE.UTF-8 " + Msgtool("show " + json + " 1"), "eins\r\n"},
      {locale + "LC_ALL=fr_FR LANG=de_DE " + Msgtool("show " + json + " 1"), "un\r\n"},
      {locale + "LC_MESSAGES=fr_FR.UTF-8 " + Msgtool("show " + json + " 1"), "un\r\n"},
      {locale + "LANG=de_CH.UTF-8 " + Msgtool("show " + json + " 1"), "one\r\n"},
      {locale + "LANG=C " + Msgtool("show " + json + " 1"), "one\r\n"},
      {locale + Msgtool("show " + json + " 1"), "one\r\n"},
      {locale + "LANG=fr_FR " + Msgtool("show " + json + " 2"), "zwei\r\n"},
      {"echo '{\"id\": 1}' | " + locale + "LANG=de_DE " + Msgtool("render " + json),
       "{\"id\":\"0x00000001\",\"text\":\"eins\\r\\n\"}\n"},
      {"echo '{\"id\": 1}' | " + locale + Msgtool("render " + json + " --lang fr-FR"),
       "{\"id\":\"0x00000001\",\"text\":\"un\\r\\n\"}\n"},
      {"echo '{\"id\": 2}' | " + Msgtool("render " + json + " --lang fr-FR"),
       "{\"line\":1,\"id\":\"0x00000002\",\"error\":\"no message 0x00000002 in language "
       "1036\"}\n"},
  };
  for (const Case& c : cases) {
    Result r = RunCommand(c.command);
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(r.out, c.out) << c.command;
  }
  Result missing = RunCommand(Msgtool("show " + json + " 2 --lang fr-FR") + " 2>&1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "msgtool: " + json + ": no message 0x00000002 in language 1036\n");

  // Every language, whatever the locale.
  const std::string german = locale + "LANG=de_DE.UTF-8 ";
  Result list = RunCommand(german + Msgtool("list " + json));
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 5) << list.out;
  Result exported = RunCommand(german + Msgtool("export " + json + " --format json"));
  EXPECT_EQ(exported.status, 0);
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = exported.out.find("\"language\": ", at)) != std::string::npos;
       ++at)
    ++entries;
  EXPECT_EQ(entries, 4u) << exported.out;
  EXPECT_NE(exported.out.find("\"language\": 1036, "), std::string::npos) << exported.out;
  const std::string fewer = Scratch("choice-fewer.json");
  std::ofstream(fewer) << CatalogJsonOf(
      {{1, 0x0407, u"eins\r\n"}, {1, 0x0409, u"one\r\n"}, {2, 0x0407, u"zwei\r\n"}});
  Result diff = RunCommand(german + Msgtool("diff " + json + " " + fewer));
  EXPECT_EQ(diff.status, 1);
  EXPECT_NE(diff.out.find("1036"), std::string::npos) << diff.out;
}

// The message tables windmc wrote into `dir` (MSGxxxxx.bin, one per
// language), read back as messages in the catalog's order (identifier, then
// language); `expected` says which languages to read.
std::vector<TableMessage> CompiledMessages(const std::string& dir,
                                           const std::vector<TableMessage>& expected) {
  std::set<std::uint16_t> languages;
  for (const TableMessage& m : expected) languages.insert(m.language);
  std::vector<TableMessage> read;
  for (std::uint16_t language : languages) {
    char name[32];
    std::snprintf(name, sizeof name, "/MSG%05X.bin", static_cast<unsigned>(language));
    std::string bytes = ReadFile(dir + name);
    for (const pe::MessageEntry& e :
         pe::ParseMessageTable(
             pe::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
             .entries) {
      EXPECT_EQ(e.flags, 1) << name;
      read.push_back({e.id, language, e.text});
    }
  }
  std::sort(read.begin(), read.end(), [](const TableMessage& a, const TableMessage& b) {
    return a.id != b.id ? a.id < b.id : a.language < b.language;
  });
  return read;
}

bool operator==(const TableMessage& a, const TableMessage& b) {
  return a.id == b.id && a.language == b.language && a.text == b.text;
}

std::ostream& operator<<(std::ostream& out, const TableMessage& m) {
  return out << std::hex << m.id << "/" << m.language << ": " << common::Utf16ToUtf8(m.text);
}

// Several languages, identifiers in several facilities and severities, texts
// of several lines and outside ASCII: the export compiles back to the same
// tables. With --line-ends crlf, texts whose lines end in a lone LF (as wine's
// compiler stores them) compile back with CR LF there and nothing else changed.
TEST(CliTest, McExportOfSeveralLanguagesCompilesBack) {
  const std::vector<TableMessage> table = {
      {0x00000001, 0x0407, u"Gr\u00FC\u00DFe, %1!s!\r\n"},
      {0x00000001, 0x0409, u"Hello, %1!s!\r\n"},
      {0x00000001, 0x040C, u"Bonjour, %1\r\nsecond line\r\n"},
      {0x00000001, 0x0809, u"Hello, %1!s!\r\n"},
      {0x40000002, 0x0409, u"informational\r\n\r\n"},
      {0x40000002, 0x0C0C, u"\u00E9t\u00E9 %2 %1\r\n"},
      {0xC1230FA0, 0x0407, u"Fehler %1!x!\r\n"},
      {0xC1230FA0, 0x0409, u"error %1!x!\r\n"},
  };
  const std::string json = Scratch("languages.json");
  std::ofstream(json) << CatalogJsonOf(table);
  const std::string dir = Scratch("mc-languages");
  ASSERT_EQ(ExportAndCompileMc(json, "", dir), "");
  EXPECT_EQ(CompiledMessages(dir, table), table);

  std::vector<TableMessage> wine = table;
  for (TableMessage& m : wine) {
    for (std::size_t at = 0; (at = m.text.find(u"\r\n", at)) != std::u16string::npos;)
      m.text.erase(at, 1);
  }
  std::ofstream(json) << CatalogJsonOf(wine);
  EXPECT_NE(ExportAndCompileMc(json, "", dir).find("--line-ends crlf"), std::string::npos);
  ASSERT_EQ(ExportAndCompileMc(json, "--line-ends crlf", dir), "");
  const std::string mc = ReadFile(dir + "/c.mc");
  EXPECT_NE(mc.find("; 8 text(s) had a lone CR or LF"), std::string::npos) << mc;
  EXPECT_NE(mc.find("in line ends only"), std::string::npos) << mc;
  EXPECT_EQ(CompiledMessages(dir, wine), table);
}

// A known difference of the compiler, not of the export: windmc (binutils
// 2.40) takes a language only from its own table of countries, which has
// neither LANG_NEUTRAL (0) nor any neutral sublanguage (0x0009, 0x0007, ...),
// and its LanguageNames syntax has no place for a code page. The source
// declares them all the same; should windmc learn them, this case fails and
// they belong in the table above.
TEST(CliTest, McExportDeclaresNeutralLanguagesWindmcDoesNotKnow) {
  for (std::uint16_t language :
       {std::uint16_t{0x0000}, std::uint16_t{0x0009}, std::uint16_t{0x0007}}) {
    const std::string json = Scratch("neutral.json");
    std::ofstream(json) << CatalogJsonOf({{1, 0x0409, u"x\r\n"}, {1, language, u"y\r\n"}});
    const std::string dir = Scratch("mc-neutral");
    char declared[32], refused[64];
    std::snprintf(declared, sizeof declared, "=0x%X:MSG%05X", language, language);
    std::snprintf(refused, sizeof refused, "Language ident 0x%x is not resolvable", language);
    const std::string error = ExportAndCompileMc(json, "", dir);
    EXPECT_NE(ReadFile(dir + "/c.mc").find(declared), std::string::npos) << declared;
    EXPECT_NE(error.find(refused), std::string::npos) << error;
  }
}

TEST(CliTest, TsvExportIsTheCatalogSource) {
  auto body = [](const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text[start] != '#') out += text.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  };
  Result r = RunCommand(Msgtool(std::string("export ") + PRODUCT_DLL_X86 + " --format tsv"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body(r.out), body(ReadFile(SOURCE_DIR "/resources/catalog.tsv")));
}

TEST(CliTest, RenderAnswersEachLineInOrder) {
  const std::string input = Scratch("events.jsonl");
  std::ofstream(input)
      << "{\"id\": \"0xC0001056\", \"strings\": [\"agent.config\", 31, \"42\", -7, \"bad\"]}\n"
      << "{\"event_id\": 4000, \"qualifiers\": 49152, \"strings\": [\"a\", \"b\", \"c\", 4, 5, 6, "
         "7, 8, 9]}\n"
      << "\n"
      << "{\"id\": 5}\n"
      << "{\"id\": 3221229472}\n"
      << "not json\r\n"
      << "{\"id\": 1001, \"strings\": [\"\\u263a \\\"quoted\\\"\"]}";
  Result r = RunCommand(Msgtool(std::string("render ") + PRODUCT_DLL_X64 + " --input " + input));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "{\"id\":\"0xC0001056\",\"text\":\"Error parsing RAVaviru configuration file "
      "\\\"agent.config\\\"   Error code: 0x1f   Line: 42   Char: -7   Description: "
      "bad\\r\\n\"}\n"
      "{\"id\":\"0xC0000FA0\",\"text\":\"a\\r\\nError: c Code: 4  Type: 5  External Time 6 Thread: "
      "7\\r\\nRaised in: 8, Caught in: 9.\\r\\n\\r\\nb\\r\\n\"}\n"
      "{\"line\":4,\"id\":\"0x00000005\",\"error\":\"no message 0x00000005\"}\n"
      "{\"line\":5,\"id\":\"0xC0000FA0\",\"error\":\"insert %1: no argument 1 (0 given)\"}\n"
      "{\"line\":6,\"error\":\"not JSON\"}\n"
      "{\"id\":\"0x000003E9\",\"text\":\"\xE2\x98\xBA \\\"quoted\\\"\\r\\n\"}\n");
  const std::string output = Scratch("rendered.jsonl");
  EXPECT_EQ(RunCommand(
                Msgtool(std::string("render ") + PRODUCT_DLL_X64 + " -o " + output + " < " + input))
                .status,
            0);
  EXPECT_EQ(ReadFile(output), r.out);
}

// Every spelling of an event line means what it means as JSON, whichever
// way render reads it: members in either order or repeated, white space,
// escapes, numbers at the edges of what is copied as it stands.
TEST(CliTest, RenderReadsEachLineAsJsonDoes) {
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {R"({"strings": ["x"], "id": 1001})", R"({"id":"0x000003E9","text":"x\r\n"})"},
      {R"({"id": 1001, "strings": ["a"], "strings": ["b"]})",
       R"({"id":"0x000003E9","text":"a\r\n"})"},
      {R"({"id": 5, "id": 1001, "strings": ["a"]})", R"({"id":"0x000003E9","text":"a\r\n"})"},
      {R"({"id": 1001, "strings": [-0]})", R"({"id":"0x000003E9","text":"0\r\n"})"},
      {R"({"id": 1001, "strings": ["\/\b\u0041"]})",
       R"({"id":"0x000003E9","text":"/\u0008A\r\n"})"},
      {R"({"id": 1001, "strings": [1234567890123456789]})",
       R"({"id":"0x000003E9","text":"1234567890123456789\r\n"})"},
      {"{ \"id\" : \"1001\" ,\t\"strings\" : [ \" \\t x \" ] }\r",
       R"({"id":"0x000003E9","text":" \t x \r\n"})"},
      {R"({"id": "0x3e9", "strings": ["caf\u00e9"]})",
       "{\"id\":\"0x000003E9\",\"text\":\"caf\xC3\xA9\\r\\n\"}"},
      {R"({"id": 1001, "strings": ["a"]} x)", R"({"line":@,"error":"not JSON"})"},
      {R"({"id": 01, "strings": ["a"]})", R"({"line":@,"error":"not JSON"})"},
      {R"({"id": 1001, "strings": ["a",]})", R"({"line":@,"error":"not JSON"})"},
      {R"({"id": 1001.0})", R"({"line":@,"error":"\"id\" is not a message identifier"})"},
      {R"({"id": 1001, "id""strings": ["a"]})", R"({"line":@,"error":"not JSON"})"},
  };
  // One run over all of them (@ in an output: the line's number).
  const std::string input = Scratch("lines.jsonl");
  std::ofstream lines(input);
  std::string expected;
  std::size_t number = 0;
  for (const Case& c : cases) {
    lines << c.line << "\n";
    std::string output = c.output;
    if (std::size_t at = output.find('@'); at != std::string::npos)
      output.replace(at, 1, std::to_string(number + 1));
    expected += output + "\n";
    ++number;
  }
  lines.close();
  Result r = RunCommand(Msgtool(std::string("render ") + PRODUCT_DLL_X64 + " --input " + input));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

}  // namespace
