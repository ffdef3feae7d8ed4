// The msgtool command line as users run it: exit statuses and the one error
// line, the release check against the 3.0.33.0 baseline, the .mc export
// compiled back by windmc to the product's message table byte for byte, the
// .tsv export against the catalog source, and render's JSON lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pe/pe_image.h"

namespace {

// status stays -1 when popen fails or the child does not exit normally; out holds only what the
// command wrote to standard output.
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
  // pclose returns a wait status rather than an exit code, so WIFEXITED/WEXITSTATUS unpack it, and
  // a child killed by a signal also reports -1.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The arguments go to the shell unquoted, so callers can append redirections such as 2>/dev/null
// inside args.
std::string Msgtool(const std::string& args) { return std::string(MSGTOOL) + " " + args; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// TempDir ends in a separator, and the msgtool_cli_ prefix keeps these scratch files apart from
// other tests' files.
std::string Scratch(const std::string& name) {
  return std::string(::testing::TempDir()) + "msgtool_cli_" + name;
}

const char* const kProducts[] = {PRODUCT_DLL_X86, PRODUCT_DLL_X64};
const std::string kBaseline = SOURCE_DIR "/resources/catalog-3.0.33.0.json";

TEST(CliTest, ErrorsAreOneLineAndStatusTwo) {
  const std::string notPe = Scratch("not-pe");
  // Any short non-PE text works here; the tool must reject it for lacking the MZ header.
  std::ofstream(notPe) << "plain text";
  struct Case {
    std::string args, line;
  };
  const Case cases[] = {
      {"list /nonexistent/x.dll", "msgtool: /nonexistent/x.dll: cannot open the file\n"},
      {"list /tmp", "msgtool: /tmp: not a regular file\n"},
      {"list " + notPe, "msgtool: " + notPe + ": not a PE image (no MZ header)\n"},
      {"show " + std::string(PRODUCT_DLL_X86) + " 0x12345678",
       "msgtool: " + std::string(PRODUCT_DLL_X86) + ": no message 0x12345678\n"},
      {"show " + std::string(PRODUCT_DLL_X86) + " 0xC0000FA0",
       "msgtool: " + std::string(PRODUCT_DLL_X86) +
           ": message 0xC0000FA0: insert %1: no argument 1 (0 given)\n"},
      {"show " + std::string(PRODUCT_DLL_X86) + " nonsense",
       "msgtool: nonsense: not a message identifier (0x and hex digits, or decimal)\n"},
      {"diff " + kBaseline + " /nonexistent", "msgtool: /nonexistent: cannot open the file\n"},
  };
  for (const Case& c : cases) {
    // The redirection order matters: stderr is first pointed at the pipe, then stdout is
    // discarded, so out holds only the error line.
    Result r = RunCommand(Msgtool(c.args) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, c.line) << c.args;
  }
  // An unknown command and an unknown --format must also exit 2; their message text is not
  // checked, so stderr is dropped.
  EXPECT_EQ(RunCommand(Msgtool("frobnicate 2>/dev/null")).status, 2);
  EXPECT_EQ(RunCommand(Msgtool("export x.dll --format xml 2>/dev/null")).status, 2);
}

TEST(CliTest, EveryCommandDescribesItself) {
  // Each subcommand's help must exit 0 and mention --output.
  for (const char* command : {"list", "show", "render", "export", "diff"}) {
    Result r = RunCommand(Msgtool(std::string(command) + " --help"));
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("--output"), std::string::npos) << command;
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
  // The erase length runs from the entry's start through its newline, so the whole entry line
  // goes, on the premise that each baseline entry sits on one line.
  std::size_t line = removed.find("{\"id\": \"0xC0000FA0\"");
  removed.erase(line, removed.find('\n', line) + 1 - line);
  std::size_t text = reworded.find("Monitor started successfully.");
  ASSERT_NE(text, std::string::npos);
  // Monitor and Watcher are both 7 characters, so only the wording changes; diff must treat that
  // as non-breaking and exit 0.
  reworded.replace(text, 7, "Watcher");
  std::ofstream(Scratch("removed.json")) << removed;
  std::ofstream(Scratch("reworded.json")) << reworded;
  Result broken =
      RunCommand(Msgtool("diff " + kBaseline + " " + Scratch("removed.json") + " --json"));
  // A removed identifier is breaking, so diff exits 1, and --json names it with kind removed.
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.out.find("\"kind\": \"removed\""), std::string::npos);
  EXPECT_EQ(RunCommand(Msgtool("diff " + kBaseline + " " + Scratch("reworded.json"))).status, 0);
}

TEST(CliTest, McExportCompilesBackToTheSameMessageTable) {
  for (const char* product : kProducts) {
    const std::string dir = Scratch("mc");
    // The directory is rebuilt for each product so an MSG00409.bin left by the previous product
    // cannot satisfy the comparison.
    ASSERT_EQ(RunCommand("rm -rf " + dir + " && mkdir -p " + dir).status, 0);
    ASSERT_EQ(
        RunCommand(Msgtool(std::string("export ") + product + " --format mc -o " + dir + "/c.mc"))
            .status,
        0);
    // windmc is given UTF-8 input (code page 65001) and Unicode output, and writes the header and
    // rc files into dir; the test reads the binary it emits for language 0x409.
    ASSERT_EQ(RunCommand(std::string(WINDMC) + " -U -C 65001 -h " + dir + " -r " + dir + " " + dir +
                         "/c.mc")
                  .status,
              0);
    std::string compiled = ReadFile(dir + "/MSG00409.bin");
    pe::Image image = pe::Image::Load(product);
    std::string carried;
    // If an image carried several message table resources, the last one found would be compared.
    for (const pe::Resource& r : image.Resources()) {
      if (r.type == pe::ResourceId::Number(pe::kResourceTypeMessageTable))
        carried.assign(r.data.begin(), r.data.end());
    }
    EXPECT_FALSE(carried.empty());
    // EXPECT_TRUE is used instead of EXPECT_EQ so a mismatch prints the two sizes, not both
    // binaries.
    EXPECT_TRUE(compiled == carried)
        << product << ": " << compiled.size() << " against " << carried.size() << " bytes";
  }
}

TEST(CliTest, TsvExportIsTheCatalogSource) {
  // Lines beginning with # are dropped and the others are kept with their newline; for example "#
  // head\nA\tx\n" becomes "A\tx\n", and an empty line is kept.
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
  // Reading standard input and writing through -o must produce exactly the same bytes as --input
  // with standard output.
  EXPECT_EQ(RunCommand(
                Msgtool(std::string("render ") + PRODUCT_DLL_X64 + " -o " + output + " < " + input))
                .status,
            0);
  EXPECT_EQ(ReadFile(output), r.out);
}

}  // namespace
