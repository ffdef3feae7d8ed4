// The reading of an event log (evtx.h): the file header checked, the chunks
// handed out one after the other (ChunkFeed), each chunk read (ChunkReader)
// and its checksums checked as the damage model says, the preallocated
// room passed over, records found, checked and delivered to the callback,
// damage reported and skipped, and the totals counted; Read is the feed and
// one reader in a row.

#include "tools/msgtool/evtx/evtx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "tools/msgtool/evtx/binxml.h"
#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/values.h"
#include "tools/msgtool/evtx/visitors.h"

namespace msgtool::evtx {

namespace detail {

// What Event::AppendXml walks again: the record's binary XML in its chunk.
struct RecordView {
  const std::uint8_t* chunk = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  Walker* walker = nullptr;
  NameCache* names = nullptr;
  std::uint64_t* cutXml = nullptr;  // the chunk's count of XML cut at its budget

  // The reader's one Record, its fields filled for each record in turn.
  static std::unique_ptr<Record> NewRecord() { return std::unique_ptr<Record>(new Record()); }
  static void Attach(Record& record, const RecordView* view) { record.m_view = view; }
};

}  // namespace detail

bool Record::AppendXml(std::string& out, std::string_view lastChildren) const {
  const detail::RecordView* view = m_view;
  if (view == nullptr) return false;  // outside the callback: the contract is broken
  detail::XmlWriter writer(out, *view->names, lastChildren);
  const bool whole = view->walker->Walk(view->chunk, layout::kChunkSize, view->begin, view->end,
                                        writer, detail::Shape::kRendered);
  writer.Close();  // an Event element at least, where the record holds none
  if (!whole) ++*view->cutXml;
  return whole;
}

namespace {

using namespace layout;

// Offsets in the warnings: 0x and lower-case digits (common/hex.h).
std::string Hex(std::uint64_t value) { return common::Hex(value, common::HexCase::kLower); }

bool AllZero(const std::uint8_t* p, std::size_t size) {
  return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

// The checksums of a chunk header: over bytes 0-120 and 128-512.
std::uint32_t ChunkHeaderChecksum(const std::uint8_t* chunk) {
  const std::uint32_t crc = Crc32(chunk, kChunkChecksum - 4);
  return Crc32(chunk + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, crc);
}

// Checks a log's file header (`size` bytes, fewer when the file is
// shorter), `firstChunk` the bytes after it: what it tells the reading of
// the chunks, or nothing for a file that is no event log.
std::optional<LogHeader> FileHeader(const std::uint8_t* header, std::size_t size,
                                    const std::uint8_t* firstChunk, std::size_t firstChunkSize,
                                    const WarningCallback& onWarning) {
  const bool chunkFollows = firstChunkSize >= sizeof kChunkSignature &&
                            std::memcmp(firstChunk, kChunkSignature, sizeof kChunkSignature) == 0;
  if (size < kFileHeaderSize || std::memcmp(header, kFileSignature, sizeof kFileSignature) != 0) {
    if (!chunkFollows) {
      onWarning(Warning{0, "not an event log (no file header signature)"});
      return std::nullopt;
    }
    onWarning(Warning{0, "file header damaged (no signature); reading its chunks"});
    return LogHeader{};
  }
  LogHeader log;
  log.checksums = (Le32(header + kFileFlags) & kFileFlagNoChecksums) == 0;
  const std::uint32_t stored = Le32(header + kFileChecksum);
  if (log.checksums && stored != Crc32(header, kFileChecksummed)) {
    onWarning(Warning{0, "file header checksum does not match; reading its chunks"});
  } else {
    log.chunks = Le16(header + kFileChunkCount);
  }
  return log;
}

// Reads chunks, one at a time, with buffers reused from chunk to chunk and
// record to record.
class Reader {
 public:
  Totals Chunk(const LogHeader& log, const std::uint8_t* chunk, std::size_t size,
               std::uint64_t offset, const EventCallback& onEvent,
               const WarningCallback& onWarning);

 private:
  void Warn(std::uint64_t offset, std::string what) {
    (*m_onWarning)(Warning{offset, std::move(what)});
  }
  void DamagedChunk(std::uint64_t offset, const std::string& what) {
    ++m_totals.damagedChunks;
    Warn(offset, "chunk at offset " + Hex(offset) + ": " + what + "; skipped");
  }
  // Checks the chunk's header and reads its records.
  void ChunkRecords(const LogHeader& log, const std::uint8_t* chunk, std::size_t size,
                    std::uint64_t offset);
  // Reads the records from the chunk header to `limit`; at a place where
  // no whole record starts, `search` looks for the next one, else the
  // records end there.
  enum class Search { kNextRecord, kNone };
  void Records(const std::uint8_t* chunk, std::uint64_t offset, std::uint32_t limit, Search search);
  // The offset of the next record signature at or after `from`, or `limit`.
  static std::uint32_t NextSignature(const std::uint8_t* chunk, std::uint32_t from,
                                     std::uint32_t limit);
  // Reads the record at `pos` whose binary XML ends at `end` and hands it
  // to the callback; false (nothing delivered) when it does not read.
  bool Deliver(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t end);
  // The one warning of a chunk whose budget was spent (binxml.h): how many
  // records it skipped and cut.
  void OverBudget(std::uint64_t offset);
  // Whether a whole record with matching sizes starts at `pos`.
  static bool RecordAt(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t limit);

  const EventCallback* m_onEvent = nullptr;
  const WarningCallback* m_onWarning = nullptr;
  Totals m_totals;
  // The chunk's records skipped, and XML cut, once its budget is spent.
  std::uint64_t m_overBudget = 0, m_cutXml = 0;
  std::uint64_t m_firstOverBudget = 0;  // the first such record's number
  detail::Walker m_walker;
  detail::FieldCollector m_collector;
  detail::NameCache m_names;
  detail::RecordView m_view;
  std::unique_ptr<Record> m_record = detail::RecordView::NewRecord();
  Record& m_event = *m_record;
};

std::uint32_t Reader::NextSignature(const std::uint8_t* chunk, std::uint32_t from,
                                    std::uint32_t limit) {
  for (std::uint32_t pos = from; pos + kRecordMinimumSize <= limit; ++pos) {
    if (chunk[pos] == 0x2A && RecordAt(chunk, pos, limit)) return pos;
  }
  return limit;
}

bool Reader::RecordAt(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t limit) {
  if (pos + kRecordMinimumSize > limit || Le32(chunk + pos) != kRecordSignature) return false;
  const std::uint32_t size = Le32(chunk + pos + kRecordSize);
  return size >= kRecordMinimumSize && size <= limit - pos && Le32(chunk + pos + size - 4) == size;
}

bool Reader::Deliver(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t end) {
  m_event.record = Le64(chunk + pos + kRecordNumber);
  m_event.written = Le64(chunk + pos + kRecordWritten);
  const std::uint32_t begin = pos + static_cast<std::uint32_t>(kRecordHeaderSize);
  m_collector.Start(m_event, m_names);
  if (!m_walker.Walk(chunk, kChunkSize, begin, end, m_collector)) return false;
  m_collector.Finish();
  m_view = detail::RecordView{chunk, begin, end, &m_walker, &m_names, &m_cutXml};
  detail::RecordView::Attach(m_event, &m_view);
  ++m_totals.records;
  (*m_onEvent)(m_event);
  detail::RecordView::Attach(m_event, nullptr);
  return true;
}

Totals Reader::Chunk(const LogHeader& log, const std::uint8_t* chunk, std::size_t size,
                     std::uint64_t offset, const EventCallback& onEvent,
                     const WarningCallback& onWarning) {
  m_onEvent = &onEvent;
  m_onWarning = &onWarning;
  m_totals = Totals{};
  ChunkRecords(log, chunk, size, offset);
  return m_totals;
}

void Reader::ChunkRecords(const LogHeader& log, const std::uint8_t* chunk, std::size_t size,
                          std::uint64_t offset) {
  const bool signature = size >= sizeof kChunkSignature &&
                         std::memcmp(chunk, kChunkSignature, sizeof kChunkSignature) == 0;
  // The log's preallocated room: slots the platform has not written a
  // chunk into hold zeros, or what the disk held before.
  const bool counted = (offset - kFileHeaderSize) / kChunkSize < log.chunks;
  if (!counted && (!signature || size <= kChunkHeaderSize ||
                   AllZero(chunk + kChunkHeaderSize, size - kChunkHeaderSize)))
    return;
  if (size < kChunkSize) {
    if (!AllZero(chunk, size)) DamagedChunk(offset, "the file ends inside it");
    return;
  }
  if (!signature) {
    // Chunks the log has not used yet are zeros.
    if (!AllZero(chunk, kChunkSize)) DamagedChunk(offset, "no chunk signature");
    return;
  }
  // A log written without checksums says so in its file header's flags and
  // has zeros in both fields of its chunk headers.
  const std::uint32_t headerSum = Le32(chunk + kChunkChecksum);
  const std::uint32_t recordsSum = Le32(chunk + kChunkRecordsChecksum);
  const bool checksummed = log.checksums && (headerSum != 0 || recordsSum != 0);
  const std::uint32_t freeSpace = Le32(chunk + kChunkFreeSpace);
  const bool freeSpaceInside = freeSpace >= kChunkHeaderSize && freeSpace <= kChunkSize;
  // A damaged chunk header does not touch the records: they need none of
  // its cached offsets. Each record is then checked on its own, as far as
  // the free space starts or, when that is not known, as long as whole
  // records follow one another.
  std::string headerFault;
  if (checksummed && headerSum != ChunkHeaderChecksum(chunk)) {
    headerFault = "header checksum does not match";
  } else if (!freeSpaceInside) {
    headerFault = "free space offset " + Hex(freeSpace) + " outside the chunk";
  }
  const std::string where = "chunk at offset " + Hex(offset) + ": ";
  if (!headerFault.empty()) {
    Warn(offset, where + headerFault + "; each record checked on its own");
  } else if (checksummed &&
             recordsSum != Crc32(chunk + kChunkHeaderSize, freeSpace - kChunkHeaderSize)) {
    // Records whose checksum does not match are still read, each checked
    // on its own: a log copied while in use has records its last checksum
    // does not cover, and damage in the middle of a chunk leaves the
    // records around it whole.
    Warn(offset, where + "records checksum does not match; each record checked on its own");
  }
  m_names.Reset();
  m_walker.StartChunk();
  m_overBudget = m_cutXml = 0;
  if (freeSpaceInside) {
    Records(chunk, offset, freeSpace, Search::kNextRecord);
  } else {
    Records(chunk, offset, kChunkSize, Search::kNone);
  }
  OverBudget(offset);
}

void Reader::Records(const std::uint8_t* chunk, std::uint64_t offset, std::uint32_t limit,
                     Search search) {
  std::uint32_t pos = kChunkHeaderSize;
  while (pos + kRecordMinimumSize <= limit) {
    if (!RecordAt(chunk, pos, limit)) {
      // Zeros to the free space: the records end early.
      if (search == Search::kNone || AllZero(chunk + pos, limit - pos)) break;
      const std::uint32_t next = NextSignature(chunk, pos + 1, limit);
      // A record header whose size fields are zero, the rest in place: read
      // up to the next record when its binary XML reads whole there.
      if (Le32(chunk + pos) == kRecordSignature && Le32(chunk + pos + kRecordSize) == 0 &&
          Deliver(chunk, pos, next)) {
        Warn(offset + pos, "record " + std::to_string(m_event.record) + " at offset " +
                               Hex(offset + pos) +
                               ": size fields are zero; read up to the next record");
        pos = next;
        continue;
      }
      ++m_totals.damagedRecords;
      Warn(offset + pos, "record at offset " + Hex(offset + pos) +
                             ": no record header with matching sizes; skipped " +
                             std::to_string(next - pos) + " bytes");
      pos = next;
      continue;
    }
    const std::uint32_t recordSize = Le32(chunk + pos + kRecordSize);
    if (!Deliver(chunk, pos, pos + recordSize - 4)) {
      ++m_totals.damagedRecords;
      if (m_walker.ChunkSpent()) {
        if (m_overBudget++ == 0) m_firstOverBudget = m_event.record;
      } else {
        Warn(offset + pos, "record " + std::to_string(m_event.record) + " at offset " +
                               Hex(offset + pos) + ": " + m_walker.Error() + " at offset " +
                               Hex(offset + m_walker.ErrorOffset()) + "; skipped");
      }
    }
    pos += recordSize;
  }
}

void Reader::OverBudget(std::uint64_t offset) {
  if (m_overBudget == 0 && m_cutXml == 0) return;
  auto size = [](std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes >> 10) + " KiB";
  };
  std::string what = "chunk at offset " + Hex(offset) + ": its records expand beyond the limits (" +
                     size(detail::kMaxExpansion) + " a record, " +
                     size(detail::kMaxChunkExpansion) + " a chunk)";
  auto records = [](std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
  };
  if (m_overBudget > 0)
    what += "; " + records(m_overBudget) + " skipped from record " +
            std::to_string(m_firstOverBudget) + " on";
  if (m_cutXml > 0) what += "; the XML of " + records(m_cutXml) + " cut short";
  Warn(offset, std::move(what));
}

}  // namespace

struct ChunkReader::State {
  Reader reader;
};

ChunkReader::ChunkReader() : m_state(std::make_unique<State>()) {}
ChunkReader::~ChunkReader() = default;

Totals ChunkReader::Read(const LogChunk& chunk, const EventCallback& onEvent,
                         const WarningCallback& onWarning) {
  return m_state->reader.Chunk(chunk.log, chunk.bytes.data(), chunk.bytes.size(), chunk.offset,
                               onEvent, onWarning);
}

struct ChunkFeed::State {
  ReadBytes read;
  WarningCallback onWarning;
  LogHeader log;
  std::vector<std::uint8_t> first;         // the first chunk, read with the file header
  std::uint64_t offset = kFileHeaderSize;  // of the next chunk
  bool haveFirst = false;
  bool cutShort = false;  // the last chunk handed out ended with the file
  bool ended = false;
  bool failed = false;

  // `size` bytes, fewer only at the end of the log or where reading fails.
  std::size_t Fill(std::uint8_t* to, std::size_t size) {
    std::size_t have = 0;
    while (have < size && !failed) {
      const std::optional<std::size_t> got = read(to + have, size - have);
      if (!got) failed = true;
      if (!got || *got == 0) break;
      have += *got;
    }
    return have;
  }
};

ChunkFeed::ChunkFeed(ReadBytes read, WarningCallback onWarning)
    : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  s.read = std::move(read);
  s.onWarning = std::move(onWarning);
  std::vector<std::uint8_t> header(kFileHeaderSize);
  const std::size_t headerSize = s.Fill(header.data(), header.size());
  s.first.resize(kChunkSize);
  s.first.resize(s.Fill(s.first.data(), kChunkSize));
  const std::optional<LogHeader> log =
      FileHeader(header.data(), headerSize, s.first.data(), s.first.size(), s.onWarning);
  s.ended = !log;
  if (log) s.log = *log;
  s.haveFirst = !s.first.empty();
}

ChunkFeed::~ChunkFeed() = default;

bool ChunkFeed::Next(LogChunk& chunk) {
  State& s = *m_state;
  if (s.ended) return false;
  if (s.haveFirst) {
    std::swap(chunk.bytes, s.first);
    s.haveFirst = false;
  } else if (s.cutShort) {
    chunk.bytes.clear();
  } else {
    chunk.bytes.resize(kChunkSize);
    chunk.bytes.resize(s.Fill(chunk.bytes.data(), kChunkSize));
  }
  if (chunk.bytes.empty()) {
    s.ended = true;
    if (s.failed)
      s.onWarning(Warning{s.offset, "the file cannot be read beyond offset " + Hex(s.offset)});
    return false;
  }
  // A chunk cut short is the file's last.
  s.cutShort = chunk.bytes.size() < kChunkSize;
  chunk.log = s.log;
  chunk.offset = s.offset;
  s.offset += kChunkSize;
  return true;
}

Totals Read(const ReadBytes& read, const EventCallback& onEvent, const WarningCallback& onWarning) {
  ChunkFeed feed(read, onWarning);
  ChunkReader reader;
  LogChunk chunk;
  Totals totals;
  while (feed.Next(chunk)) totals += reader.Read(chunk, onEvent, onWarning);
  return totals;
}

Totals Read(const std::uint8_t* data, std::size_t size, const EventCallback& onEvent,
            const WarningCallback& onWarning) {
  const std::size_t headerSize = std::min(size, kFileHeaderSize);
  const std::uint8_t* first = data + headerSize;
  const std::optional<LogHeader> log =
      FileHeader(data, headerSize, first, size - headerSize, onWarning);
  Totals totals;
  if (!log) return totals;
  Reader reader;
  for (std::size_t offset = kFileHeaderSize; offset < size; offset += kChunkSize)
    totals += reader.Chunk(*log, data + offset, std::min(kChunkSize, size - offset), offset,
                           onEvent, onWarning);
  return totals;
}

}  // namespace msgtool::evtx
