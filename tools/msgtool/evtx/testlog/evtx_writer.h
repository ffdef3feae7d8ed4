// A writer of event logs (.evtx) for tests and benchmarks: records of
// classic event sources in the shape the platform writes them (a template
// per chunk and shape of event data, names stored once per chunk), in as
// many chunks as they need, with checksums; a chunk damaged on request.
// Its logs are read back by the packaged readers (python3-evtx, libevtx's
// evtxexport) in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace msgtool::evtx::writer {

// An event-data value of a given value type, its bytes as stored.
struct TypedValue {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;
};

// How a typed value's Data element is written, as a manifest's event data
// has it: <Data Name='name'> when `name` is given, the value taken by an
// optional substitution when `optional`.
struct DataForm {
  std::u16string name;
  bool optional = false;
};

// Markup written after the Data elements in EventData, as a crafted log
// may hold it: the names and texts as given, checked for nothing.
struct Markup {
  enum class Form {
    kElement,    // <name attributes...>text</name>, or <name .../> without text
    kCData,      // text in a CDATA section
    kEntityRef,  // &name;
    kPi,         // <?name text?>
  };
  Form form = Form::kElement;
  std::u16string name;
  std::u16string text;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;  // kElement
  // A CDATA section, reference or processing instruction put inside the
  // value of an attribute (<Markup v='...'/>), where XML has no place for
  // the first and last.
  bool inAttribute = false;
};

// What an error record holds in place of its event data, as the platform
// writes it when an event's values do not fit its template.
struct ProcessingErrorData {
  std::uint32_t code = 0;             // ErrorCode
  std::u16string dataItem;            // DataItemName
  std::vector<std::uint8_t> payload;  // EventPayload
};

struct Record {
  std::u16string provider;                   // Provider@Name, the event source
  std::optional<std::u16string> sourceName;  // Provider@EventSourceName
  std::uint16_t id = 0;
  std::optional<std::uint16_t> qualifiers;
  std::uint8_t level = 4;
  std::uint64_t keywords = 0x80000000000000;  // the classic events' keyword
  std::u16string channel = u"VTRA";
  std::u16string computer = u"TESTHOST";
  std::uint64_t time = 0;  // FILETIME of TimeCreated and of the record header
  // The record header's time where it differs (a record whose header was
  // not brought up to date holds 0).
  std::optional<std::uint64_t> written;
  // TimeCreated@SystemTime as text in place of the time value, as logs of
  // events forwarded from other hosts store it.
  std::optional<std::u16string> timeText;
  // EventRecordID where it differs from the record's number (a log saved
  // from a filtered view numbers its records anew).
  std::optional<std::uint64_t> eventRecordId;
  std::vector<std::u16string> strings;  // the insertion strings: EventData/Data
  std::vector<TypedValue> values;       // further Data elements of other types
  std::vector<Markup> markup;           // after them (the record's template is its own)
  std::vector<DataForm> forms;          // of values[i], plain <Data> where there is none
  // EventData/Binary after the Data elements, a classic event's data.
  std::optional<std::vector<std::uint8_t>> binary;
  // UserData/EventXML in place of EventData: each value an element named
  // by its form's name (Data where it has none), the markup after them.
  bool userData = false;
  // ProcessingErrorData in place of the event data (the strings, values,
  // markup and binary data are then not written).
  std::optional<ProcessingErrorData> processingError;
};

// kZero: no checksums, as the file header's flags then say.
enum class Checksums { kWritten, kZero };

struct Options {
  Checksums checksums = Checksums::kWritten;
  // The chunk (0-based) whose signature is overwritten once it is written.
  std::optional<std::size_t> damagedChunk;
  // The chunk whose header's cached string offsets are set once its
  // header checksum is written: the checksum no longer matches, its
  // records are whole.
  std::optional<std::size_t> staleHeaderChunk;
  // Slots of zeros after the last chunk, which the file header does not
  // count: the room a preallocated log has not used yet.
  std::size_t unusedSlots = 0;
  std::uint64_t firstRecord = 1;
  // Records per chunk at most (the platform starts a chunk when the last is
  // full): each chunk's first record stores its template and names at the
  // same offsets as the others' first records.
  std::optional<std::size_t> recordsPerChunk;
};

// Writes a log to `out` (a seekable file: the file header is written last).
class LogWriter {
 public:
  LogWriter(std::FILE* out, const Options& options);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Appends a record; false when it does not fit in a chunk on its own.
  bool Add(const Record& record);
  // Appends a record whose binary XML is given whole: `xml(at)` made for
  // the chunk offset `at` it starts at (offsets in it are the chunk's).
  using CraftedXml = std::function<std::vector<std::uint8_t>(std::uint32_t at)>;
  bool AddCrafted(const CraftedXml& xml);
  // Writes the last chunk and the file header; false on a write error.
  bool Finish();
  std::size_t Chunks() const { return m_chunks; }
  // Bytes left in the chunk being filled.
  std::size_t Room() const { return m_chunk.size() - m_used; }

 private:
  bool Build(const Record& record);
  bool BuildCrafted(const CraftedXml& xml);
  // Puts the record `build` makes (again, for the next chunk, when this one
  // is full) into the chunk.
  bool Place(const std::function<bool()>& build);
  void StartRecord(std::uint64_t time);  // its header, the size left to set
  void EndRecord();                      // its padding and sizes
  void StartChunk();
  bool FlushChunk();
  std::uint32_t NameOffset(std::u16string_view name, std::vector<std::uint8_t>& out,
                           std::size_t at);

  std::FILE* m_out;
  Options m_options;
  std::vector<std::uint8_t> m_chunk;
  std::vector<std::uint8_t> m_record;  // the record being built
  std::size_t m_used = 0;              // bytes of the chunk in use
  std::size_t m_chunks = 0;
  std::uint64_t m_next;  // the next record's number
  std::uint64_t m_chunkFirst = 0;
  std::uint32_t m_lastRecord = 0;
  bool m_finished = false;
  bool m_ok = true;
  // Names and templates already in this chunk, by their chunk offsets.
  std::map<std::u16string, std::uint32_t, std::less<>> m_names;
  std::map<std::vector<std::uint8_t>, std::uint32_t> m_templates;
};

// The whole log in memory.
std::vector<std::uint8_t> WriteLog(const std::vector<Record>& records, const Options& options = {});

// Typed values.
TypedValue StringValue(std::u16string_view text);

// Logs of one chunk whose records cost a reader far more than their size
// (the inputs of the reader's bounds, evtx.h): the chunk's first record holds
// what the others share after its own small document.
enum class Expansion {
  // Each record an instance of a template whose element holds the record's
  // value (binary XML: an instance of a second template, whose element holds
  // a string of 150 units) 100 times: about 3 MB from each record of 384
  // bytes, 500 MB from the chunk.
  kNestedTemplates,
  // Each record an element holding 150 empty elements, named in turn by two
  // names of 6,000 units whose offsets are a multiple of 1,024 bytes apart
  // (as names whose slots collide in a small cache by offset): 0.9 MB of
  // XML, 1.8 million name units, from each record of 1.8 KB.
  kLongNames,
  // One record beyond a record's limit: an instance of a template whose
  // element holds its value of 30,000 bytes 300 times (9 MB).
  kRepeatedValue,
  // One record of elements nested 200 deep.
  kDeepElements,
};
// `uses`, when not 0, in place of the 100 uses of kNestedTemplates' outer
// template: records that cost less each.
std::vector<std::uint8_t> ExpansionLog(Expansion kind, std::size_t uses = 0);

}  // namespace msgtool::evtx::writer
