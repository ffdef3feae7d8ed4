// The reading of an event log (evtx.h): the file header checked, each chunk
// read and its checksums checked as the damage model says, records found,
// checked and delivered to the callback, damage reported and skipped, and the
// totals counted.

#include "tools/msgtool/evtx/evtx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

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

// Reads the chunks of one log, one at a time, with buffers reused from
// chunk to chunk and record to record.
class Reader {
 public:
  Reader(const EventCallback& onEvent, const WarningCallback& onWarning)
      : m_onEvent(onEvent), m_onWarning(onWarning) {}

  // Checks the file header; false for a file that is no event log.
  bool FileHeader(const std::uint8_t* header, std::size_t size, const std::uint8_t* firstChunk,
                  std::size_t firstChunkSize);
  void Chunk(const std::uint8_t* chunk, std::size_t size, std::uint64_t offset);
  const Totals& Result() const { return m_totals; }
  void ReadError(std::uint64_t offset) {
    Warn(offset, "the file cannot be read beyond offset " + Hex(offset));
  }

 private:
  void Warn(std::uint64_t offset, std::string what) {
    m_onWarning(Warning{offset, std::move(what)});
  }
  void DamagedChunk(std::uint64_t offset, const std::string& what) {
    ++m_totals.damagedChunks;
    Warn(offset, "chunk at offset " + Hex(offset) + ": " + what + "; skipped");
  }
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

  const EventCallback& m_onEvent;
  const WarningCallback& m_onWarning;
  Totals m_totals;
  // The chunk's records skipped, and XML cut, once its budget is spent.
  std::uint64_t m_overBudget = 0, m_cutXml = 0;
  std::uint64_t m_firstOverBudget = 0;  // the first such record's number
  bool m_checksums = true;              // false for a log written without checksums
  detail::Walker m_walker;
  detail::FieldCollector m_collector;
  detail::NameCache m_names;
  detail::RecordView m_view;
  std::unique_ptr<Record> m_record = detail::RecordView::NewRecord();
  Record& m_event = *m_record;
};

bool Reader::FileHeader(const std::uint8_t* header, std::size_t size,
                        const std::uint8_t* firstChunk, std::size_t firstChunkSize) {
  const bool chunkFollows = firstChunkSize >= sizeof kChunkSignature &&
                            std::memcmp(firstChunk, kChunkSignature, sizeof kChunkSignature) == 0;
  if (size < kFileHeaderSize || std::memcmp(header, kFileSignature, sizeof kFileSignature) != 0) {
    if (!chunkFollows) {
      Warn(0, "not an event log (no file header signature)");
      return false;
    }
    Warn(0, "file header damaged (no signature); reading its chunks");
    return true;
  }
  m_checksums = (Le32(header + kFileFlags) & kFileFlagNoChecksums) == 0;
  const std::uint32_t stored = Le32(header + kFileChecksum);
  if (m_checksums && stored != Crc32(header, kFileChecksummed))
    Warn(0, "file header checksum does not match; reading its chunks");
  return true;
}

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
  m_onEvent(m_event);
  detail::RecordView::Attach(m_event, nullptr);
  return true;
}

void Reader::Chunk(const std::uint8_t* chunk, std::size_t size, std::uint64_t offset) {
  if (size < kChunkSize) {
    if (!AllZero(chunk, size)) DamagedChunk(offset, "the file ends inside it");
    return;
  }
  if (std::memcmp(chunk, kChunkSignature, sizeof kChunkSignature) != 0) {
    // Chunks the log has not used yet are zeros.
    if (!AllZero(chunk, kChunkSize)) DamagedChunk(offset, "no chunk signature");
    return;
  }
  // A log written without checksums says so in its file header's flags and
  // has zeros in both fields of its chunk headers.
  const std::uint32_t headerSum = Le32(chunk + kChunkChecksum);
  const std::uint32_t recordsSum = Le32(chunk + kChunkRecordsChecksum);
  const bool checksummed = m_checksums && (headerSum != 0 || recordsSum != 0);
  if (checksummed && headerSum != ChunkHeaderChecksum(chunk))
    return DamagedChunk(offset, "header checksum does not match");
  const std::uint32_t freeSpace = Le32(chunk + kChunkFreeSpace);
  if (freeSpace < kChunkHeaderSize || freeSpace > kChunkSize)
    return DamagedChunk(offset, "free space offset " + Hex(freeSpace) + " outside the chunk");
  // Records whose checksum does not match are still read, each checked on
  // its own (matching sizes, binary XML that reads to its end): a log copied
  // while in use has records its last checksum does not cover, and damage in
  // the middle of a chunk leaves the records around it whole.
  if (checksummed && recordsSum != Crc32(chunk + kChunkHeaderSize, freeSpace - kChunkHeaderSize))
    Warn(offset, "chunk at offset " + Hex(offset) +
                     ": records checksum does not match; each record checked on its own");

  m_names.Reset();
  m_walker.StartChunk();
  m_overBudget = m_cutXml = 0;
  std::uint32_t pos = kChunkHeaderSize;
  while (pos + kRecordMinimumSize <= freeSpace) {
    if (!RecordAt(chunk, pos, freeSpace)) {
      // Zeros to the free space: the records end early.
      if (AllZero(chunk + pos, freeSpace - pos)) break;
      const std::uint32_t next = NextSignature(chunk, pos + 1, freeSpace);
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
  OverBudget(offset);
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

Totals Read(const ReadBytes& read, const EventCallback& onEvent, const WarningCallback& onWarning) {
  Reader reader(onEvent, onWarning);
  auto buffer = std::make_unique<std::uint8_t[]>(kFileHeaderSize + kChunkSize);
  std::uint8_t* header = buffer.get();
  std::uint8_t* chunk = buffer.get() + kFileHeaderSize;
  bool failed = false;
  // `size` bytes, fewer only at the end of the log or where reading fails.
  auto fill = [&](std::uint8_t* to, std::size_t size) {
    std::size_t have = 0;
    while (have < size && !failed) {
      const std::optional<std::size_t> got = read(to + have, size - have);
      if (!got) failed = true;
      if (!got || *got == 0) break;
      have += *got;
    }
    return have;
  };
  const std::size_t headerSize = fill(header, kFileHeaderSize);
  std::size_t chunkSize = fill(chunk, kChunkSize);
  if (!reader.FileHeader(header, headerSize, chunk, chunkSize)) return reader.Result();
  std::uint64_t offset = kFileHeaderSize;
  for (; chunkSize > 0; offset += kChunkSize) {
    reader.Chunk(chunk, chunkSize, offset);
    chunkSize = chunkSize == kChunkSize ? fill(chunk, kChunkSize) : 0;
  }
  if (failed) reader.ReadError(offset);
  return reader.Result();
}

Totals Read(const std::uint8_t* data, std::size_t size, const EventCallback& onEvent,
            const WarningCallback& onWarning) {
  Reader reader(onEvent, onWarning);
  const std::size_t headerSize = std::min(size, kFileHeaderSize);
  const std::uint8_t* first = data + headerSize;
  if (!reader.FileHeader(data, headerSize, first, size - headerSize)) return reader.Result();
  for (std::size_t offset = kFileHeaderSize; offset < size; offset += kChunkSize)
    reader.Chunk(data + offset, std::min(kChunkSize, size - offset), offset);
  return reader.Result();
}

}  // namespace msgtool::evtx
