// evtx_dump: a log's records as JSON lines, as the reader delivers them (the
// oracle tests compare them with the packaged readers' output; the parse
// rate is measured on it).
//   evtx_dump [--xml] [--count [--repeat N]] LOG.evtx
// --xml adds each record's XML; --count prints only the totals (with --xml,
// the XML is still written, to a buffer: the parse rate with rendering).
// --repeat reads the log N times from memory and prints the time it took, a
// parse rate without the program's start. Warnings go to standard error; the
// totals end the output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/testlog/stdio_bytes.h"

namespace {

void AppendField(std::string& out, const char* name, std::uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

// Any argument that is not one of the flags becomes the path, and the last such argument is the
// one used. A `--repeat` count that is not a number reads as 0, which leaves the timed branch
// unused.
int main(int argc, char** argv) {
  bool xml = false, countOnly = false;
  unsigned long repeat = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--xml") == 0) {
      xml = true;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      countOnly = true;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::strtoul(argv[++i], nullptr, 10);
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: evtx_dump [--xml] [--count] LOG.evtx\n");
    return 2;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return 2;
  }
  std::string line;
  std::uint64_t checksum = 0;
  // In count mode this only folds the record number, the id and the number of strings into
  // `checksum`. With `--xml` it also adds the rendered XML's length, so the rendering is actually
  // done. Otherwise it writes one JSON object per record, and each optional field appears only
  // when the record has it.
  const auto onEvent = [&](const msgtool::evtx::Record& e) {
    if (countOnly) {
      checksum += e.record + e.id + e.strings.size();
      if (xml) {
        line.clear();
        e.AppendXml(line);
        checksum += line.size();
      }
      return;
    }
    // The line always opens with "record", so every AppendField call and every later field can
    // begin with its comma.
    line = "{\"record\":" + std::to_string(e.record);
    AppendField(line, "written", e.written);
    if (e.eventRecordId) AppendField(line, "event_record_id", *e.eventRecordId);
    line += ",\"provider\":";
    msgtool::AppendJsonString(line, e.provider);
    line += ",\"provider_guid\":";
    msgtool::AppendJsonString(line, e.providerGuid);
    line += ",\"source\":";
    msgtool::AppendJsonString(line, e.source);
    AppendField(line, "id", e.id);
    if (e.qualifiers) AppendField(line, "qualifiers", *e.qualifiers);
    if (e.level) AppendField(line, "level", *e.level);
    line += ",\"channel\":";
    msgtool::AppendJsonString(line, e.channel);
    line += ",\"computer\":";
    msgtool::AppendJsonString(line, e.computer);
    if (e.created) AppendField(line, "created", *e.created);
    if (e.task) AppendField(line, "task", *e.task);
    if (e.opcode) AppendField(line, "opcode", *e.opcode);
    if (e.processId) AppendField(line, "process_id", *e.processId);
    if (e.threadId) AppendField(line, "thread_id", *e.threadId);
    if (e.keywords) AppendField(line, "keywords", *e.keywords);
    line += ",\"user\":";
    msgtool::AppendJsonString(line, e.user);
    line += ",\"strings\":[";
    for (std::size_t i = 0; i < e.strings.size(); ++i) {
      if (i > 0) line += ',';
      msgtool::AppendJsonString(line, e.strings[i]);
    }
    line += "],\"names\":[";
    for (std::size_t i = 0; i < e.names.size(); ++i) {
      if (i > 0) line += ',';
      msgtool::AppendJsonString(line, e.names[i]);
    }
    line += "],\"binary\":";
    msgtool::AppendJsonString(line, e.binary);
    if (e.processingError) {
      line += ",\"processing_error\":{\"data_item_name\":";
      msgtool::AppendJsonString(line, e.processingError->dataItem);
      line += ",\"event_payload\":";
      msgtool::AppendJsonString(line, e.processingError->payload);
      if (e.processingError->code) AppendField(line, "error_code", *e.processingError->code);
      line += '}';
    }
    if (xml) {
      std::string text;
      e.AppendXml(text);
      line += ",\"xml\":";
      msgtool::AppendJsonString(line, text);
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  const auto onWarning = [&](const msgtool::evtx::Warning& w) {
    std::fprintf(stderr, "evtx_dump: %s: %s\n", path, w.what.c_str());
  };
  // The whole file is read into memory before the clock starts, so the time covers parsing alone.
  // Warnings are dropped and no totals are printed. The rate is bytes times repeats over a million
  // over seconds: a 50,000,000-byte log read 4 times in 2 seconds prints 100.0.
  if (countOnly && repeat > 0) {
    std::vector<std::uint8_t> data;
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
      data.insert(data.end(), block, block + n);
    std::fclose(file);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < repeat; ++i)
      msgtool::evtx::Read(data.data(), data.size(), onEvent, [](const msgtool::evtx::Warning&) {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf(
        "{\"seconds\":%.6f,\"megabytesPerSecond\":%.1f}\n", took.count(),
        static_cast<double>(data.size()) * static_cast<double>(repeat) / 1e6 / took.count());
    return 0;
  }
  // In the normal path the log is streamed from the open file, warnings go to standard error, and
  // the totals line is the last line on standard output.
  const auto totals = msgtool::evtx::Read(msgtool::evtx::StdioBytes(file), onEvent, onWarning);
  std::fclose(file);
  std::printf("{\"records\":%llu,\"damagedRecords\":%llu,\"damagedChunks\":%llu}\n",
              static_cast<unsigned long long>(totals.records),
              static_cast<unsigned long long>(totals.damagedRecords),
              static_cast<unsigned long long>(totals.damagedChunks));
  // The checksum goes to standard error, so standard output in count mode holds only the totals
  // line.
  if (countOnly) std::fprintf(stderr, "checksum %llu\n", static_cast<unsigned long long>(checksum));
  return 0;
}
