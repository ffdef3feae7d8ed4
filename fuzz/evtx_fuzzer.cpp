// libFuzzer target over the event-log reader (tools/msgtool/evtx): every
// input must end in records and warnings, never a crash, hang, read out of
// bounds, undefined behaviour or exception; each record's XML is written
// too, and a record the reader delivers must give XML, well-formed whatever
// the log holds: libxml2 (XML 1.0 fifth edition, the edition the writer's
// names follow) parses it inside a root element of its own.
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
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/format_layout.h"

namespace {

using namespace msgtool::evtx;
using namespace msgtool::evtx::layout;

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
  std::string xml;
  std::vector<std::string> seen;  // what the reading gave, for the second reading
  const bool twice = (mode & 4) != 0;
  const Totals totals = Read(
      log.data(), log.size(),
      [&](const Record& event) {
        xml.clear();
        event.AppendXml(xml);
        if (xml.empty() && event.provider.size() > 0) std::abort();
        if (!WellFormed(xml)) std::abort();
        if (twice) seen.push_back(std::to_string(event.record));
      },
      [&](const Warning& warning) {
        if (warning.what.empty() || warning.what.find('\n') != std::string::npos) std::abort();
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
  return 0;
}
