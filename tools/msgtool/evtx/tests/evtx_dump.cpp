// evtx_dump: a log's records as JSON lines, as the reader delivers them (the
// oracle tests compare them with the packaged readers' output; the parse
// rate is measured on it).
//   evtx_dump [--xml] [--count] LOG.evtx
// --xml adds each record's XML; --count prints only the totals. Warnings go
// to standard error; the totals end the output.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/evtx/evtx.h"

namespace {

// Writes `,"name":value` with a leading comma, so it only follows the first field; the name goes
// in without JSON escaping, which suits the fixed ASCII keys passed here.
void AppendField(std::string& out, const char* name, std::uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

int main(int argc, char** argv) {
  bool xml = false, countOnly = false;
  const char* path = nullptr;
  // Any argument that is not one of the two flags becomes the path, so the last such argument wins
  // and an unknown flag is taken as a file name.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--xml") == 0) {
      xml = true;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      countOnly = true;
    } else {
      path = argv[i];
    }
  }
  // Usage errors and files that cannot be opened both exit with 2; a log that reads with damage
  // still exits with 0.
  if (path == nullptr) {
    std::fprintf(stderr, "usage: evtx_dump [--xml] [--count] LOG.evtx\n");
    return 2;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return 2;
  }
  // Reused for every record so its buffer keeps its capacity from one JSON line to the next.
  std::string line;
  std::uint64_t checksum = 0;
  const auto totals = msgtool::evtx::Read(
      file,
      [&](const msgtool::evtx::Event& e) {
        // Count mode writes no record lines and only folds each event into a checksum, e.g. record
        // 5, id 4624 and 3 strings add 4632; it goes to standard error so standard output holds
        // only the totals.
        if (countOnly) {
          checksum += e.record + e.id + e.strings.size();
          return;
        }
        line = "{\"record\":" + std::to_string(e.record);
        AppendField(line, "written", e.written);
        line += ",\"provider\":";
        msgtool::AppendJsonString(line, e.provider);
        line += ",\"source\":";
        msgtool::AppendJsonString(line, e.source);
        AppendField(line, "id", e.id);
        // Optional fields are left out of the line when absent rather than written as null.
        if (e.qualifiers) AppendField(line, "qualifiers", *e.qualifiers);
        if (e.level) AppendField(line, "level", *e.level);
        line += ",\"channel\":";
        msgtool::AppendJsonString(line, e.channel);
        line += ",\"computer\":";
        msgtool::AppendJsonString(line, e.computer);
        if (e.created) AppendField(line, "created", *e.created);
        line += ",\"strings\":[";
        for (std::size_t i = 0; i < e.strings.size(); ++i) {
          if (i > 0) line += ',';
          msgtool::AppendJsonString(line, e.strings[i]);
        }
        line += ']';
        // The XML is built in its own string first, because it has to be escaped whole as a single
        // JSON string value.
        if (xml) {
          std::string text;
          e.AppendXml(text);
          line += ",\"xml\":";
          msgtool::AppendJsonString(line, text);
        }
        line += "}\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
      },
      [&](const msgtool::evtx::Warning& w) {
        std::fprintf(stderr, "evtx_dump: %s: %s\n", path, w.what.c_str());
      });
  std::fclose(file);
  // Printed after Read returns, so the totals line always comes after every record line.
  std::printf("{\"records\":%llu,\"damagedRecords\":%llu,\"damagedChunks\":%llu}\n",
              static_cast<unsigned long long>(totals.records),
              static_cast<unsigned long long>(totals.damagedRecords),
              static_cast<unsigned long long>(totals.damagedChunks));
  if (countOnly) std::fprintf(stderr, "checksum %llu\n", static_cast<unsigned long long>(checksum));
  return 0;
}
