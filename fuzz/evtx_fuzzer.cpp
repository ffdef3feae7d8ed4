// libFuzzer target over the event-log reader (tools/msgtool/evtx): every
// input must end in records and warnings, never a crash, hang, read out of
// bounds, undefined behaviour or exception; each record is written in the
// two machine-read forms of msgtool evtx (record_output.h), and each must
// parse whatever the log holds: the XML (with its RenderingInfo) by libxml2
// (XML 1.0 fifth edition, the edition the writer's names follow) inside a
// root element of its own, the JSON line by simdjson (which checks its UTF-8
// too). Each record's binary XML is also walked with the templates compiled
// and replayed and with them walked token by token: the two must make the
// same visitor calls and end alike (testlog/walk_comparison.h).
//
// With EVTX_FUZZ_LIMITS set in the environment, the target counts the
// inputs that reach each of the reader's bounds (a record's expansion, a
// chunk's, the depth; XML cut at the budget) and prints the counts at exit;
// set to "require", it fails at exit when one of them was never reached
// (the seed corpus must reach them all: docs/fuzzing.md).
//
// Input: byte 0 is the mode, the rest the data.
//   bit 0  the data is one chunk, put behind a valid file header and padded
//          to a chunk's size; else the data is a whole file
//   bit 1  the chunk's checksums are written over the data's, so that the
//          search reaches the records and their binary XML
//   bit 2  the log is read a second time forward only, in pieces of a few
//          bytes (as from a pipe: its chunks through ChunkFeed and
//          ChunkReader), which must give the same records and warnings
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <simdjson.h>

#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/record_output.h"
#include "tools/msgtool/evtx/testlog/walk_comparison.h"

namespace {

using namespace msgtool::evtx;
using namespace msgtool::evtx::layout;

// The bounds, by a part of the warning that says one was reached, and how
// many inputs reached each.
struct Limit {
  const char* name;
  const char* warning;
  std::size_t inputs = 0;
};
Limit g_limits[] = {
    {"record expansion", "binary XML expands beyond the limit"},
    {"chunk expansion", "skipped from record"},
    {"depth", "nested too deeply"},
    {"XML cut", "cut short"},
};

void ReportLimits() {
  const char* mode = std::getenv("EVTX_FUZZ_LIMITS");
  bool all = true;
  std::fprintf(stderr, "evtx_fuzzer: inputs reaching each limit:");
  for (const Limit& limit : g_limits) {
    std::fprintf(stderr, " %s %zu;", limit.name, limit.inputs);
    all = all && limit.inputs > 0;
  }
  std::fprintf(stderr, "\n");
  if (std::strcmp(mode, "require") == 0 && !all) std::_Exit(1);
}

// The texts the writers ask for: none (no message files), in each form's
// encoding.
msgtool::EventTexts& TextsFor(RecordFormat format) {
  auto make = [](RecordFormat f) {
    msgtool::EventTextOptions options;
    options.encoding = RecordWriter::EncodingOf(f);
    return new msgtool::EventTexts(options, std::nullopt);
  };
  static msgtool::EventTexts& json = *make(RecordFormat::kJson);
  static msgtool::EventTexts& xml = *make(RecordFormat::kXml);
  return format == RecordFormat::kJson ? json : xml;
}

// A \uXXXX escape's unit at `at` (past the backslash and the u), or -1.
long EscapedUnit(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  return std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
}

// The JSON writer escapes an unpaired surrogate, which UTF-8 cannot carry,
// as JSON's \uXXXX: RFC 8259's grammar allows it, simdjson (which makes
// UTF-8 of every string) does not. Such an escape is read as U+FFFD here;
// everything else goes to simdjson as it stands.
std::string SurrogatesReplaced(const std::string& json) {
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i];
      continue;
    }
    if (json[i + 1] != 'u') {
      out.append(json, i, 2);
      ++i;
      continue;
    }
    const long unit = EscapedUnit(json, i + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const long next =
        i + 8 <= json.size() && json.compare(i + 6, 2, "\\u") == 0 ? EscapedUnit(json, i + 8) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(json, i, 12);
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(json, i, 6);
      i += 5;
    }
  }
  return out;
}

bool ParsesAsJson(const std::string& line) {
  static simdjson::dom::parser& parser = *new simdjson::dom::parser;
  simdjson::dom::element element;
  return parser.parse(SurrogatesReplaced(line)).get(element) == simdjson::SUCCESS &&
         element.is_object();
}

void Set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> AsLog(const std::uint8_t* data, std::size_t size, bool checksums) {
  std::vector<std::uint8_t> log(kFileHeaderSize + kChunkSize);
  std::uint8_t* h = log.data();
  std::memcpy(h, kFileSignature, sizeof kFileSignature);
  Set32(h + kFileHeaderLength, 128);
  h[kFileMinorVersion] = 1;
  h[kFileMajorVersion] = 3;
  h[kFileBlockSize + 1] = 0x10;
  h[kFileChunkCount] = 1;
  Set32(h + kFileChecksum, Crc32(h, kFileChecksummed));
  std::uint8_t* c = h + kFileHeaderSize;
  std::memcpy(c, data, size < kChunkSize ? size : kChunkSize);
  if (checksums) {
    std::uint32_t free = Le32(c + kChunkFreeSpace);
    if (free >= kChunkHeaderSize && free <= kChunkSize)
      Set32(c + kChunkRecordsChecksum, Crc32(c + kChunkHeaderSize, free - kChunkHeaderSize));
    const std::uint32_t crc = Crc32(c, kChunkChecksum - 4);
    Set32(c + kChunkChecksum,
          Crc32(c + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, crc));
  }
  return log;
}

bool WellFormed(const std::string& xml) {
  const std::string document = "<Events>" + xml + "</Events>";
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) std::abort();
  xmlDocPtr parsed = xmlCtxtReadMemory(
      context, document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  const bool wellFormed = parsed != nullptr && context->wellFormed != 0;
  xmlFreeDoc(parsed);
  xmlFreeParserCtxt(context);
  return wellFormed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::uint8_t> log;
  if (mode & 1) {
    log = AsLog(data + 1, size - 1, (mode & 2) != 0);
  } else {
    log.assign(data + 1, data + size);
  }
  static const bool counting = [] {
    if (std::getenv("EVTX_FUZZ_LIMITS") == nullptr) return false;
    std::atexit(ReportLimits);
    return true;
  }();
  const std::unique_ptr<RecordWriter> xmlWriter =
      RecordWriter::For(RecordFormat::kXml, "fuzz.evtx", TextsFor(RecordFormat::kXml));
  const std::unique_ptr<RecordWriter> jsonWriter =
      RecordWriter::For(RecordFormat::kJson, "fuzz.evtx", TextsFor(RecordFormat::kJson));
  std::string xml, json;
  bool reached[std::size(g_limits)] = {};
  std::vector<std::string> seen;  // what the reading gave, for the second reading
  const bool twice = (mode & 4) != 0;
  const Totals totals = Read(
      log.data(), log.size(),
      [&](const Record& event) {
        xml.clear();
        xmlWriter->Append(event, xml);
        if (xml.empty() || xml[0] != '<' || !WellFormed(xml)) std::abort();
        json.clear();
        jsonWriter->Append(event, json);
        if (json.empty() || json.back() != '\n' || json.find('\n') != json.size() - 1 ||
            !ParsesAsJson(json))
          std::abort();
        if (twice) seen.push_back(std::to_string(event.record));
      },
      [&](const Warning& warning) {
        if (warning.what.empty() || warning.what.find('\n') != std::string::npos) std::abort();
        for (std::size_t i = 0; i < std::size(g_limits); ++i)
          reached[i] = reached[i] || warning.what.find(g_limits[i].warning) != std::string::npos;
        if (twice) seen.push_back(warning.what);
      });
  if (twice) {
    std::size_t at = 0, next = 0;
    const Totals again = Read(
        [&](std::uint8_t* buffer, std::size_t room) -> std::optional<std::size_t> {
          const std::size_t n = std::min({room, log.size() - at, std::size_t{1} + at % 7919});
          std::memcpy(buffer, log.data() + at, n);
          at += n;
          return n;
        },
        [&](const Record& event) {
          if (next >= seen.size() || seen[next++] != std::to_string(event.record)) std::abort();
        },
        [&](const Warning& warning) {
          if (next >= seen.size() || seen[next++] != warning.what) std::abort();
        });
    if (next != seen.size() || again.records != totals.records ||
        again.damagedRecords != totals.damagedRecords ||
        again.damagedChunks != totals.damagedChunks)
      std::abort();
  }
  if (testlog::CompareWalks(log.data(), log.size()).differs != 0) std::abort();
  if (counting) {
    for (std::size_t i = 0; i < std::size(g_limits); ++i) g_limits[i].inputs += reached[i];
  }
  return 0;
}
