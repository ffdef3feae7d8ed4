// Windows event logs (.evtx) read off Windows: the file header, its chunks,
// their records and the binary XML of each record (templates, substitution
// values of every type), with every length and offset checked against the
// chunk it lies in.
//
// A log is read chunk by chunk: the memory in use is that of one chunk (64
// KiB) and of the record being delivered, whatever the size of the log.
// Damage is never fatal: a chunk or a record that cannot be read soundly is
// reported once through the warning callback and skipped, and the reading
// goes on with the next one. A file that is no event log at all gives one
// warning and no records.
//
// What counts as damage, and what is read all the same:
//   - every chunk of the file is read, also beyond the count in the file
//     header (a log whose header was not brought up to date); chunks of
//     zeros, never used, are passed over silently;
//   - the slots past the chunks a sound file header counts are the
//     preallocated room of the log: a slot there that does not start with
//     a chunk signature, or holds nothing after its chunk header, is unused
//     whatever its bytes (zeros, or what the disk held before), and passed
//     over silently;
//   - a chunk without its signature, or one that ends with the file, is
//     skipped;
//   - a chunk whose header checksum does not match, or whose free-space
//     offset lies outside it, gives one warning and its records are each
//     checked on their own (the header's cached string and template offsets
//     are not needed to read them): up to the free-space offset when it
//     lies inside the chunk, else up to the first place where no whole
//     record starts;
//   - a log written without checksums (flag 0x4 of the file header, as the
//     platform writes some logs) is read without checking any; so is a chunk
//     whose two checksum fields are both zero;
//   - a records checksum that does not match gives one warning, and each
//     record of the chunk is still checked on its own: a log copied while
//     in use has records its last checksum does not cover;
//   - a record carries no checksum of its own: checked on its own, it has
//     its signature, a size that fits in the chunk with the same size in
//     its last four bytes, and binary XML that reads to its end;
//   - a record that fails those checks is skipped, up to the next offset
//     where a record with matching sizes starts; a record whose size fields
//     are both zero is read up to the next record when its binary XML reads
//     whole there (with a warning);
//   - a record whose binary XML puts markup where XML cannot hold it (an
//     element, CDATA or a processing instruction in an attribute value) is
//     damaged;
//   - records in a chunk's free space (after the free-space offset) are not
//     recovered: nothing tells a whole one from a stale or partial copy.
// Element starts without their dependency identifier (written by some
// tools) are read as well.
//
// The work and the output are bounded for any input: one record's binary
// XML may expand (templates and values put in place, names written) to 8
// MiB, and all the records of a chunk, with each walk for their XML
// (Record::AppendXml), to 32 MiB together. A record beyond the first limit
// is damaged. Once a chunk has spent the second, its records that follow
// are skipped and their XML cut (closed where it stops), and one warning
// after the chunk's records says how many of each.
//
// Text is UTF-16 as the log stores it. The Record handed to the callback,
// and every view into it, is valid during the callback only; the reader
// reuses its buffers from one record to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool::evtx {

namespace detail {
struct RecordView;
}

// What an error record holds in place of its event data
// (Event/ProcessingErrorData: the platform could not take the event's
// values as its template declares them).
struct ProcessingError {
  std::optional<std::uint32_t> code;  // ErrorCode
  std::u16string dataItem;            // DataItemName
  std::u16string payload;             // EventPayload: the event's values, hex digits
};

// One record, with the fields an event viewer shows. A field the record
// does not carry is empty (a string) or without a value (an optional).
struct Event {
  std::uint64_t record = 0;                    // the record's number (its header)
  std::uint64_t written = 0;                   // FILETIME of the record header (time written)
  std::optional<std::uint64_t> eventRecordId;  // System/EventRecordID
  std::u16string provider;                     // System/Provider@Name
  std::u16string providerGuid;                 // Provider@Guid, as written ({...})
  std::u16string source;  // Provider@EventSourceName when present, else the provider
  std::uint16_t id = 0;   // System/EventID
  std::optional<std::uint16_t> qualifiers;  // EventID@Qualifiers
  std::optional<std::uint8_t> level;        // System/Level
  std::u16string channel;                   // System/Channel
  std::u16string computer;                  // System/Computer
  // System/TimeCreated@SystemTime, as FILETIME: from a time value, or from
  // text as forwarded logs store it (ISO 8601, file_time.h's ParseStoredTime).
  std::optional<std::uint64_t> created;
  std::optional<std::uint16_t> task;       // System/Task (a classic event's category)
  std::optional<std::uint8_t> opcode;      // System/Opcode
  std::optional<std::uint64_t> keywords;   // System/Keywords
  std::u16string user;                     // System/Security@UserID (a SID), when present
  std::optional<std::uint32_t> processId;  // System/Execution@ProcessID
  std::optional<std::uint32_t> threadId;   // System/Execution@ThreadID
  // The insertion strings in order: the value of each EventData/Data element
  // (or, for UserData, of each leaf element), as text; values that are not
  // strings are written as the platform's event API writes them for
  // insertion (decimal integers, 0x-prefixed hex integers, {GUID}, S-1-...
  // SIDs, ISO 8601 times, hex digits for binary data). An array gives one
  // string per item. What the record holds no value for gives none: an
  // element without content (its values in attributes, if any), a NULL
  // value after the last value (one before a value stands as an empty
  // string, so that the later strings keep their numbers).
  std::vector<std::u16string> strings;
  // The name of each string's item, in step with `strings`: its Data
  // element's Name attribute, or the leaf element's name under UserData;
  // empty for a Data element without a Name.
  std::vector<std::u16string> names;
  std::u16string binary;  // EventData/Binary, hex digits (a classic event's data)
  std::optional<ProcessingError> processingError;
};

// The record being delivered: its fields, and its XML built on request,
// borrowed from the reader for the length of the callback. It is neither
// copied nor moved; a copy of its fields (an Event) holds the fields only.
class Record : public Event {
 public:
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Appends the record's XML as Windows renders it (UTF-8, no declaration,
  // no line breaks between elements) to `out`, with `lastChildren` (XML)
  // added as the last children of its root element (Event). It walks the
  // record's binary XML again, paid from the chunk's budget (see Read).
  // Returns false when the XML is cut at the budget: it is well-formed all
  // the same, the elements then open closed, and the chunk's warning
  // counts it. A record that holds no element gives an Event element with
  // `lastChildren` alone.
  bool AppendXml(std::string& out, std::string_view lastChildren = {}) const;

 private:
  friend struct detail::RecordView;
  Record() = default;
  const detail::RecordView* m_view = nullptr;
};

// A damaged part of the log: `offset` is its position in the file, `what`
// one line that says what is wrong (no file name, no line break).
struct Warning {
  std::uint64_t offset = 0;
  std::string what;
};

struct Totals {
  std::uint64_t records = 0;         // records delivered
  std::uint64_t damagedRecords = 0;  // records reported and skipped
  std::uint64_t damagedChunks = 0;   // chunks reported and skipped

  Totals& operator+=(const Totals& more) {
    records += more.records;
    damagedRecords += more.damagedRecords;
    damagedChunks += more.damagedChunks;
    return *this;
  }
};

using EventCallback = std::function<void(const Record&)>;
using WarningCallback = std::function<void(const Warning&)>;

// Where a log's bytes come from, read forward only (a pipe will do): up to
// `size` bytes into `buffer`, how many (0 at the end of the log), or nothing
// when reading fails.
using ReadBytes = std::function<std::optional<std::size_t>(std::uint8_t* buffer, std::size_t size)>;

// Reads a whole log from `read` to its end, one chunk at a time, delivering
// each record in file order; a read that fails ends the log with a warning.
// Reads of different logs may run on different threads at once: the reader
// keeps no state between calls.
Totals Read(const ReadBytes& read, const EventCallback& onEvent, const WarningCallback& onWarning);

// The same for a log held in memory.
Totals Read(const std::uint8_t* data, std::size_t size, const EventCallback& onEvent,
            const WarningCallback& onWarning);

// One log's chunks read on several threads. Chunks are independent (each
// has its own names and templates), so Read is these two steps on one
// thread: a ChunkFeed takes the log's bytes and hands out its chunks one
// after the other, each with what the file header tells its reading; a
// ChunkReader reads any chunk of any log. The events, warnings and totals
// of the chunks, put together in the feed's order after the feed's
// warnings that came before each, are exactly Read's.

// What the file header tells the reading of each chunk.
struct LogHeader {
  static constexpr std::uint64_t kEveryChunk = ~std::uint64_t{0};
  bool checksums = true;  // false for a log written without checksums
  // The chunk slots the file header counts (all when it is damaged): the
  // slots past them are the log's preallocated room.
  std::uint64_t chunks = kEveryChunk;
};

// A chunk of a log, with what its reading needs.
struct LogChunk {
  LogHeader log;
  std::uint64_t offset = 0;         // of the chunk in the file
  std::vector<std::uint8_t> bytes;  // the chunk's 64 KiB, fewer where the file ends
};

class ChunkFeed {
 public:
  // Reads and checks the file header; its warnings (and a failed read's)
  // go to `onWarning` as they are found, before the chunk they precede is
  // handed out.
  ChunkFeed(ReadBytes read, WarningCallback onWarning);
  ~ChunkFeed();
  ChunkFeed(const ChunkFeed&) = delete;
  ChunkFeed& operator=(const ChunkFeed&) = delete;

  // The next chunk into `chunk` (its buffer reused); false when the log has
  // no more (a file that is no event log has none).
  bool Next(LogChunk& chunk);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Reads chunks, its buffers reused from one to the next; one per thread.
class ChunkReader {
 public:
  ChunkReader();
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  Totals Read(const LogChunk& chunk, const EventCallback& onEvent,
              const WarningCallback& onWarning);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace msgtool::evtx
