// The writer of test event logs (evtx_writer.h): the file header and
// chunks, each record's binary XML from a template per event shape, names
// stored once per chunk, the checksums, a chunk damaged and unused room on
// request.

#include "tools/msgtool/evtx/testlog/evtx_writer.h"

#include <cstring>
#include <functional>
#include <iterator>

#include "tools/msgtool/evtx/format_layout.h"

namespace msgtool::evtx::writer {
namespace {

using namespace layout;

constexpr char16_t kEventNamespace[] = u"http://schemas.microsoft.com/win/2004/08/events/event";
// A record's size, including its trailing 4-byte copy of the size, is padded to a multiple of
// this.
constexpr std::size_t kRecordAlignment = 8;

// The Put functions append little-endian bytes. Set32 and Set64 overwrite bytes already written,
// for sizes and offsets known only after what follows them.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
void Set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Set64(std::uint8_t* p, std::uint64_t v) {
  Set32(p, static_cast<std::uint32_t>(v));
  Set32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
void PutUnits(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) Put16(out, static_cast<std::uint16_t>(c));
}

// Keeps the low `size` bytes of `value`, little-endian: Number(kUInt16, 4150, 2) holds 0x36, 0x10.
TypedValue Number(std::uint8_t type, std::uint64_t value, std::size_t size) {
  TypedValue v{type, {}};
  for (std::size_t i = 0; i < size; ++i)
    v.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return v;
}

// The template's substitution slots, in order.
enum Slot : std::uint16_t {
  kProviderName,
  kSourceName,
  kQualifiers,
  kEventId,
  kLevel,
  kTask,
  kKeywords,
  kTimeCreated,
  kRecordId,
  kChannel,
  kComputer,
  // The index of the first event data value: the record's strings come next in the values array,
  // then its typed values.
  kFirstData,
};

}  // namespace

// The bytes are the UTF-16 units with no terminating zero, so their count is twice the number of
// units.
TypedValue StringValue(std::u16string_view text) {
  TypedValue v{kString, {}};
  PutUnits(v.bytes, text);
  return v;
}

// Zeros stand in for the file header, so the first chunk lands after it; Finish seeks back and
// writes the real header.
LogWriter::LogWriter(std::FILE* out, const Options& options)
    : m_out(out), m_options(options), m_chunk(kChunkSize), m_next(options.firstRecord) {
  const std::vector<std::uint8_t> placeholder(kFileHeaderSize);
  m_ok = std::fwrite(placeholder.data(), 1, placeholder.size(), m_out) == placeholder.size();
  StartChunk();
}

// The result of a Finish run here is lost, so callers that need it call Finish themselves.
LogWriter::~LogWriter() {
  if (!m_finished) Finish();
}

// The whole chunk is zeroed, so header fields not set and the room after the last record stay
// zero. Names and templates are forgotten because their offsets are chunk-relative and a
// definition can only be reused inside its own chunk.
void LogWriter::StartChunk() {
  std::fill(m_chunk.begin(), m_chunk.end(), 0);
  m_used = kChunkHeaderSize;
  m_chunkFirst = m_next;
  m_lastRecord = 0;
  m_names.clear();
  m_templates.clear();
}

// A name's offset in the chunk: an earlier copy's, or `at`, where it is
// then written in place into `out`.
std::uint32_t LogWriter::NameOffset(std::u16string_view name, std::vector<std::uint8_t>& out,
                                    std::size_t at) {
  // `at` must be the chunk offset where the appended record will land, right after the 4-byte
  // offset field the caller has just written. The record is a 4-byte link, a 2-byte hash, a 2-byte
  // length, the units and a zero unit.
  const auto found = m_names.find(name);
  if (found != m_names.end()) return found->second;
  const auto offset = static_cast<std::uint32_t>(at);
  m_names.emplace(std::u16string(name), offset);
  Put32(out, 0);  // no next name in the hash chain
  Put16(out, 0);  // hash (readers look names up by offset)
  Put16(out, static_cast<std::uint16_t>(name.size()));
  PutUnits(out, name);
  Put16(out, 0);
  return offset;
}

// The record is built at chunk offset `base` (m_used), and every name and definition offset
// depends on it. That is why Place builds again after moving to a new chunk. It returns false when
// a value exceeds 0xFFFF bytes.
bool LogWriter::Build(const Record& record) {
  std::vector<std::uint8_t>& out = m_record;
  out.clear();
  const std::size_t base = m_used;  // the record's offset in the chunk
  auto here = [&] { return base + out.size(); };
  const std::uint64_t number = m_next;

  const bool error = record.processingError.has_value();
  // The order follows the Slot enum. Absent source and qualifiers become NULL values, and the task
  // is always 0.
  std::vector<TypedValue> values = {
      StringValue(record.provider),
      record.sourceName ? StringValue(*record.sourceName) : TypedValue{kNull, {}},
      record.qualifiers ? Number(kUInt16, *record.qualifiers, 2) : TypedValue{kNull, {}},
      Number(kUInt16, record.id, 2),
      Number(kUInt8, record.level, 1),
      Number(kUInt16, 0, 2),
      Number(kHexInt64, record.keywords, 8),
      record.timeText ? StringValue(*record.timeText) : Number(kFileTime, record.time, 8),
      Number(kUInt64, record.eventRecordId.value_or(number), 8),
      StringValue(record.channel),
      StringValue(record.computer),
  };
  // An error record carries no strings or typed values; its only extra values are the error's
  // three.
  if (!error) {
    for (const auto& s : record.strings) values.push_back(StringValue(s));
    for (const auto& v : record.values) values.push_back(v);
  }
  // The values after the event data's: the binary data, or the error's.
  const std::size_t firstExtra = values.size();
  if (error) {
    values.push_back(Number(kUInt32, record.processingError->code, 4));
    values.push_back(StringValue(record.processingError->dataItem));
    values.push_back(TypedValue{kBinary, record.processingError->payload});
  } else if (record.binary) {
    values.push_back(TypedValue{kBinary, *record.binary});
  }
  // The shape of the template: what holds the event data, the type of
  // TimeCreated, then each value's type and form.
  std::vector<std::uint8_t> shape = {static_cast<std::uint8_t>(error             ? 3
                                                               : record.userData ? 2
                                                               : record.binary   ? 1
                                                                                 : 0),
                                     values[kTimeCreated].type};
  // The form of each value's Data element: plain for the strings.
  const std::size_t firstTyped = kFirstData + record.strings.size();
  // Forms run parallel to record.values and start after the strings, so every string and any value
  // without a form gets the plain form.
  auto form = [&](std::size_t i) {
    static const DataForm kPlain;
    return i >= firstTyped && i - firstTyped < record.forms.size() ? record.forms[i - firstTyped]
                                                                   : kPlain;
  };
  for (std::size_t i = kFirstData; i < firstExtra; ++i) {
    shape.push_back(values[i].type);
    const DataForm& f = form(i);
    if (f.name.empty() && !f.optional) continue;
    // A named or optional value's template differs from a plain one's.
    shape.push_back(f.optional ? 1 : 0);
    PutUnits(shape, f.name);
    Put16(shape, 0);
  }

  StartRecord(record.written.value_or(record.time));
  out.insert(out.end(), {kFragmentHeader, 1, 1, 0, kTemplateInstance, 1});
  const auto found = m_templates.find(shape);
  // The identifier varies only with the shape's length, so different shapes can share it. The
  // offset written next is what distinguishes them.
  const std::uint32_t templateId = 0x5654'0000u + static_cast<std::uint32_t>(shape.size());
  Put32(out, templateId);
  // A record with markup always writes its own definition and never registers it (see the end of
  // Build), because the shape does not describe the markup.
  bool newTemplate = found == m_templates.end() || !record.markup.empty();
  // A new definition begins right after the 4-byte offset field written next, so it lies at here()
  // + 4.
  std::uint32_t definition = newTemplate ? static_cast<std::uint32_t>(here() + 4) : found->second;
  Put32(out, definition);
  if (newTemplate) {
    // The definition is a next-definition link, the identifier, twelve filler bytes, and a body
    // size patched in once the body ends.
    Put32(out, 0);  // next definition
    Put32(out, templateId);
    for (int i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
    const std::size_t sizeAt = out.size();
    Put32(out, 0);
    const std::size_t bodyAt = out.size();
    out.insert(out.end(), {kFragmentHeader, 1, 1, 0});
    // Elements: token, dependency identifier, data size, name, attributes.
    struct Open {
      std::size_t at;
      std::size_t attributesAt;
    };
    // Writes the element token (with kMore when attributes follow), the dependency identifier
    // 0xFFFF, a data size patched by `close`, and the name's offset. The name's record follows in
    // place when it is new to the chunk. An element with attributes also gets a list size patched
    // by `endAttributes`.
    auto open = [&](std::u16string_view name, bool attributes) {
      Open o{out.size(), 0};
      out.push_back(attributes ? kOpenStartElement | kMore : kOpenStartElement);
      Put16(out, 0xFFFF);
      Put32(out, 0);
      const std::size_t nameAt = out.size() + 4;
      Put32(out, 0);
      const std::uint32_t offset = NameOffset(name, out, base + nameAt);
      Set32(out.data() + nameAt - 4, offset);
      if (attributes) {
        o.attributesAt = out.size();
        Put32(out, 0);
      }
      return o;
    };
    // Every attribute but the last carries kMore. Its value tokens follow directly.
    auto attribute = [&](std::u16string_view name, bool last) {
      out.push_back(last ? kAttribute : kAttribute | kMore);
      const std::size_t nameAt = out.size() + 4;
      Put32(out, 0);
      const std::uint32_t offset = NameOffset(name, out, base + nameAt);
      Set32(out.data() + nameAt - 4, offset);
    };
    // The first three slots have fixed declared types because the shape does not record whether
    // source and qualifiers are present. A definition shared by records with and without them must
    // declare the same types.
    auto substitution = [&](std::uint16_t slot, bool optional) {
      out.push_back(optional ? kOptionalSubstitution : kNormalSubstitution);
      Put16(out, slot);
      // The type the template declares: the value's, or for a missing
      // optional value the type it has when present.
      static constexpr std::uint8_t kOptionalTypes[] = {kString, kString, kUInt16};
      // A NULL value's declared type is a string's, as a template that
      // expects text declares it.
      out.push_back(slot < std::size(kOptionalTypes) ? kOptionalTypes[slot]
                    : values[slot].type == kNull     ? kString
                                                     : values[slot].type);
    };
    // The list size counts the bytes after its own 4-byte field, up to the current end.
    auto endAttributes = [&](const Open& o) {
      Set32(out.data() + o.attributesAt,
            static_cast<std::uint32_t>(out.size() - o.attributesAt - 4));
    };
    // The data size counts everything after the 7-byte token, identifier and size, up to and
    // including the closing token. For <Level>, with its name reused, the start is 11 bytes, '>'
    // 1, the substitution 4 and the end 1, giving 17 − 7 = 10.
    auto close = [&](const Open& o, bool empty) {
      if (empty) {
        out.push_back(kCloseEmptyElement);
      } else {
        out.push_back(kEndElement);
      }
      Set32(out.data() + o.at + 3, static_cast<std::uint32_t>(out.size() - o.at - 7));
    };
    // An element with no attributes whose only content is a normal substitution of `slot`.
    auto element = [&](std::u16string_view name, std::uint16_t slot) {
      const Open o = open(name, false);
      out.push_back(kCloseStartElement);
      substitution(slot, false);
      close(o, false);
    };
    // The namespace is a literal string value (kValue, kString, unit count, units), not a
    // substitution.
    const Open event = open(u"Event", true);
    attribute(u"xmlns", true);
    out.insert(out.end(), {kValue, kString});
    Put16(out, static_cast<std::uint16_t>(std::char_traits<char16_t>::length(kEventNamespace)));
    PutUnits(out, kEventNamespace);
    endAttributes(event);
    out.push_back(kCloseStartElement);
    const Open system = open(u"System", false);
    out.push_back(kCloseStartElement);
    const Open provider = open(u"Provider", true);
    attribute(u"Name", false);
    substitution(kProviderName, false);
    // An optional substitution, so EventSourceName is left out when the value is NULL; the same
    // holds for Qualifiers below.
    attribute(u"EventSourceName", true);
    substitution(kSourceName, true);
    endAttributes(provider);
    close(provider, true);
    const Open eventId = open(u"EventID", true);
    attribute(u"Qualifiers", true);
    substitution(kQualifiers, true);
    endAttributes(eventId);
    out.push_back(kCloseStartElement);
    substitution(kEventId, false);
    close(eventId, false);
    element(u"Level", kLevel);
    element(u"Task", kTask);
    element(u"Keywords", kKeywords);
    const Open created = open(u"TimeCreated", true);
    attribute(u"SystemTime", true);
    substitution(kTimeCreated, false);
    endAttributes(created);
    close(created, true);
    element(u"EventRecordID", kRecordId);
    element(u"Channel", kChannel);
    element(u"Computer", kComputer);
    const Open security = open(u"Security", false);
    close(security, true);
    close(system, false);
    // The three error values sit right after the fixed slots, in the order code, data item name,
    // payload.
    if (error) {
      const Open holder = open(u"ProcessingErrorData", false);
      out.push_back(kCloseStartElement);
      element(u"ErrorCode", static_cast<std::uint16_t>(firstExtra));
      element(u"DataItemName", static_cast<std::uint16_t>(firstExtra + 1));
      element(u"EventPayload", static_cast<std::uint16_t>(firstExtra + 2));
      close(holder, false);
    }
    // An error record holds no event data (its values are the payload).
    Open eventData{};
    if (!error) {
      eventData = open(record.userData ? u"UserData" : u"EventData", false);
      out.push_back(kCloseStartElement);
    }
    Open eventXml{};
    if (record.userData && !error) {
      eventXml = open(u"EventXML", false);
      out.push_back(kCloseStartElement);
    }
    // Under UserData each value gets an element named by its form's name (or Data). Under
    // EventData a plain value is a bare Data element, a named one carries a literal Name
    // attribute, and an optional one uses an optional substitution.
    for (std::size_t i = kFirstData; i < firstExtra; ++i) {
      const DataForm& v = form(i);
      if (record.userData) {
        const Open data = open(v.name.empty() ? u"Data" : std::u16string_view(v.name), false);
        out.push_back(kCloseStartElement);
        substitution(static_cast<std::uint16_t>(i), v.optional);
        close(data, false);
        continue;
      }
      if (v.name.empty() && !v.optional) {
        element(u"Data", static_cast<std::uint16_t>(i));
        continue;
      }
      const Open data = open(u"Data", !v.name.empty());
      if (!v.name.empty()) {
        attribute(u"Name", true);
        out.insert(out.end(), {kValue, kString});
        Put16(out, static_cast<std::uint16_t>(v.name.size()));
        PutUnits(out, v.name);
        endAttributes(data);
      }
      out.push_back(kCloseStartElement);
      substitution(static_cast<std::uint16_t>(i), v.optional);
      close(data, false);
    }
    if (!error && record.binary) element(u"Binary", static_cast<std::uint16_t>(firstExtra));
    // Only kValue text carries a type byte after the token; CDATA and PI data are token, unit
    // count, units.
    auto text = [&](std::uint8_t token, std::u16string_view units) {
      out.push_back(token);
      if (token == kValue) out.push_back(kString);
      Put16(out, static_cast<std::uint16_t>(units.size()));
      PutUnits(out, units);
    };
    // Entity references and PI targets refer to a name by its chunk offset, stored in place the
    // first time, as element names are.
    auto name = [&](std::uint8_t token, std::u16string_view units) {
      out.push_back(token);
      const std::size_t nameAt = out.size() + 4;
      Put32(out, 0);
      const std::uint32_t offset = NameOffset(units, out, base + nameAt);
      Set32(out.data() + nameAt - 4, offset);
    };
    // A part marked for an attribute is wrapped in an empty Markup element as the value of its
    // attribute `v`. Error records write no markup.
    for (const Markup& part : error ? std::vector<Markup>{} : record.markup) {
      Open holder{};
      if (part.inAttribute) {
        holder = open(u"Markup", true);
        attribute(u"v", true);
      }
      switch (part.form) {
        case Markup::Form::kElement: {
          // Attribute values are literal strings. The element gets content only when it has text,
          // and closes empty otherwise.
          const Open o = open(part.name, !part.attributes.empty());
          for (std::size_t i = 0; i < part.attributes.size(); ++i) {
            attribute(part.attributes[i].first, i + 1 == part.attributes.size());
            text(kValue, part.attributes[i].second);
          }
          if (!part.attributes.empty()) endAttributes(o);
          if (!part.text.empty()) {
            out.push_back(kCloseStartElement);
            text(kValue, part.text);
          }
          close(o, part.text.empty());
          break;
        }
        case Markup::Form::kCData:
          text(kCData, part.text);
          break;
        case Markup::Form::kEntityRef:
          name(kEntityRef, part.name);
          break;
        case Markup::Form::kPi:
          name(kPITarget, part.name);
          text(kPIData, part.text);
          break;
      }
      if (part.inAttribute) {
        endAttributes(holder);
        close(holder, true);
      }
    }
    if (record.userData && !error) close(eventXml, false);
    if (!error) close(eventData, false);
    close(event, false);
    out.push_back(kEndOfStream);
    // The body size runs from the body's fragment header through its end-of-stream token.
    Set32(out.data() + sizeAt, static_cast<std::uint32_t>(out.size() - bodyAt));
  }
  // The values: their count, their sizes and types, their bytes.
  Put32(out, static_cast<std::uint32_t>(values.size()));
  for (const auto& v : values) {
    if (v.bytes.size() > 0xFFFF) return false;
    Put16(out, static_cast<std::uint16_t>(v.bytes.size()));
    out.push_back(v.type);
    out.push_back(0);
  }
  for (const auto& v : values) out.insert(out.end(), v.bytes.begin(), v.bytes.end());
  out.push_back(kEndOfStream);
  EndRecord();
  // The definition is registered only after the record is complete, so a record that failed leaves
  // none behind.
  if (newTemplate && record.markup.empty()) m_templates.emplace(shape, definition);
  return true;
}

// The size field stays zero until EndRecord. Build clears m_record before calling this, and this
// clears it again.
void LogWriter::StartRecord(std::uint64_t time) {
  m_record.clear();
  Put32(m_record, kRecordSignature);
  Put32(m_record, 0);  // size, set by EndRecord
  Put64(m_record, m_next);
  Put64(m_record, time);
}

void LogWriter::EndRecord() {
  std::vector<std::uint8_t>& out = m_record;
  while ((out.size() + 4) % kRecordAlignment != 0) out.push_back(0);
  Put32(out, static_cast<std::uint32_t>(out.size() + 4));
  Set32(out.data() + kRecordSize, static_cast<std::uint32_t>(out.size()));
}

bool LogWriter::BuildCrafted(const CraftedXml& xml) {
  StartRecord(0);
  // The callback gets the chunk offset of its first byte, just past the record header, so it can
  // encode chunk offsets. The record's time is 0.
  const std::vector<std::uint8_t> bytes =
      xml(static_cast<std::uint32_t>(m_used + kRecordHeaderSize));
  m_record.insert(m_record.end(), bytes.begin(), bytes.end());
  EndRecord();
  return true;
}

bool LogWriter::Add(const Record& record) {
  return Place([&] { return Build(record); });
}

bool LogWriter::AddCrafted(const CraftedXml& xml) {
  return Place([&] { return BuildCrafted(xml); });
}

// Building first tells whether the record fits. When it does not, or the chunk already holds
// recordsPerChunk records (with 2, the third record starts a new chunk), the chunk is flushed and
// the record built again at its new offset. A record that does not fit in an empty chunk fails.
bool LogWriter::Place(const std::function<bool()>& build) {
  if (!build()) return false;
  const bool chunkFull =
      m_options.recordsPerChunk && m_next - m_chunkFirst >= *m_options.recordsPerChunk;
  if (m_used + m_record.size() > kChunkSize || chunkFull) {
    if (m_used == kChunkHeaderSize) return false;
    if (!FlushChunk()) return false;
    StartChunk();
    if (!build() || m_used + m_record.size() > kChunkSize) return false;
  }
  std::memcpy(m_chunk.data() + m_used, m_record.data(), m_record.size());
  m_lastRecord = static_cast<std::uint32_t>(m_used);
  m_used += m_record.size();
  ++m_next;
  return true;
}

// The first and last record numbers and identifiers all come from the same counters. The free
// space offset is the end of the last record. Damage and stale names are applied after the
// checksums, so the checksums no longer match what ends up in the chunk.
bool LogWriter::FlushChunk() {
  std::uint8_t* c = m_chunk.data();
  std::memcpy(c, kChunkSignature, sizeof kChunkSignature);
  Set64(c + kChunkFirstNumber, m_chunkFirst);
  Set64(c + kChunkLastNumber, m_next - 1);
  Set64(c + kChunkFirstId, m_chunkFirst);
  Set64(c + kChunkLastId, m_next - 1);
  Set32(c + kChunkHeaderLength, 128);
  Set32(c + kChunkLastRecord, m_lastRecord);
  Set32(c + kChunkFreeSpace, static_cast<std::uint32_t>(m_used));
  if (m_options.checksums == Checksums::kWritten) {
    Set32(c + kChunkRecordsChecksum, Crc32(c + kChunkHeaderSize, m_used - kChunkHeaderSize));
    // The header checksum is one CRC running over the bytes before kChunkChecksum − 4, then
    // continued over the tables from kChunkStringTable to the header's end.
    const std::uint32_t crc = Crc32(c, kChunkChecksum - 4);
    Set32(c + kChunkChecksum,
          Crc32(c + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, crc));
  }
  if (m_options.damagedChunk == m_chunks) std::memcpy(c, "DAMAGED!", 8);
  if (m_options.staleHeaderChunk == m_chunks) {
    // The chunk's names cached after the checksum was taken: offsets that
    // readers can follow, which the checksum does not cover.
    std::size_t at = kChunkStringTable;
    for (const auto& name : m_names) {
      // Only the string table's slots are filled, and names beyond its room are dropped.
      if (at == kChunkTemplateTable) break;
      Set32(c + at, name.second);
      at += 4;
    }
  }
  ++m_chunks;
  // m_ok only ever goes from true to false, so one failed write makes every later result false.
  m_ok = m_ok && std::fwrite(c, 1, kChunkSize, m_out) == kChunkSize;
  return m_ok;
}

bool LogWriter::Finish() {
  if (m_finished) return m_ok;
  m_finished = true;
  // An empty chunk is still written when none was, so the header's last chunk (m_chunks − 1) names
  // a chunk that exists.
  if (m_used > kChunkHeaderSize || m_chunks == 0) FlushChunk();
  const std::vector<std::uint8_t> unused(kChunkSize);
  for (std::size_t slot = 0; slot < m_options.unusedSlots; ++slot)
    m_ok = m_ok && std::fwrite(unused.data(), 1, unused.size(), m_out) == unused.size();
  std::vector<std::uint8_t> header(kFileHeaderSize);
  std::uint8_t* h = header.data();
  std::memcpy(h, kFileSignature, sizeof kFileSignature);
  Set64(h + kFileFirstChunk, 0);
  Set64(h + kFileLastChunk, m_chunks - 1);
  Set64(h + kFileNextRecord, m_next);
  Set32(h + kFileHeaderLength, 128);
  h[kFileMinorVersion] = 1;
  h[kFileMajorVersion] = 3;
  h[kFileBlockSize] = 0x00;
  h[kFileBlockSize + 1] = 0x10;
  // Only the low 16 bits of the chunk count are stored, little-endian.
  h[kFileChunkCount] = static_cast<std::uint8_t>(m_chunks);
  h[kFileChunkCount + 1] = static_cast<std::uint8_t>(m_chunks >> 8);
  if (m_options.checksums == Checksums::kWritten) {
    Set32(h + kFileChecksum, Crc32(h, kFileChecksummed));
  } else {
    Set32(h + kFileFlags, kFileFlagNoChecksums);
  }
  // The seek back to the end keeps the file position at the end of the log, which Written relies
  // on when it measures the file.
  m_ok = m_ok && std::fseek(m_out, 0, SEEK_SET) == 0 &&
         std::fwrite(h, 1, header.size(), m_out) == header.size() && std::fflush(m_out) == 0 &&
         std::fseek(m_out, 0, SEEK_END) == 0;
  return m_ok;
}

namespace {

// The bytes of a log written by `write` into a writer.
std::vector<std::uint8_t> Written(const Options& options,
                                  const std::function<void(LogWriter&)>& write) {
  // The writer's scope ends before the file is read, so the destructor has run by then. The file's
  // size is taken from the position Finish leaves at the end. Returns nothing when no temporary
  // file can be made.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  {
    LogWriter writer(file, options);
    write(writer);
    writer.Finish();
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  const std::size_t got = std::fread(data.data(), 1, data.size(), file);
  data.resize(got);
  std::fclose(file);
  return data;
}

// Binary XML written by hand at a chunk offset: names are referred to by
// their chunk offsets.
class CraftedBytes {
 public:
  explicit CraftedBytes(std::uint32_t at) : m_at(at) {}
  // m_at is the chunk offset of the first byte, so Here() is the offset of the next byte written.
  std::uint32_t Here() const { return m_at + static_cast<std::uint32_t>(m_bytes.size()); }
  CraftedBytes& Token(std::initializer_list<std::uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes);
    return *this;
  }
  CraftedBytes& U32(std::uint32_t v) {
    Put32(m_bytes, v);
    return *this;
  }
  CraftedBytes& Bytes(const std::vector<std::uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // An element start, its name at `name` (earlier in the chunk).
  CraftedBytes& Open(std::uint32_t name) {
    // The element has no attributes, the identifier 0xFFFF, and a data size left at 0.
    return Token({kOpenStartElement, 0xFF, 0xFF}).U32(0).U32(name);
  }
  // A name stored here (the offset it is referred to by: Here() before).
  CraftedBytes& Name(std::u16string_view name) {
    U32(0);
    Put16(m_bytes, 0);
    Put16(m_bytes, static_cast<std::uint16_t>(name.size()));
    PutUnits(m_bytes, name);
    Put16(m_bytes, 0);
    return *this;
  }
  // A template definition stored here: its body is <element>, `uses`
  // substitutions of value 0 of type `type`, </element>.
  CraftedBytes& Template(std::uint32_t element, std::size_t uses, std::uint8_t type) {
    U32(0);
    for (int i = 0; i < 16; ++i) m_bytes.push_back(static_cast<std::uint8_t>(0xB0 + i));
    // The body size is a 4-byte fragment header, an 11-byte element start, '>', 4 bytes per
    // substitution, then the end tag and end of stream. With 100 uses that is 4 + 11 + 1 + 400 + 2
    // = 418.
    U32(static_cast<std::uint32_t>(4 + 11 + 1 + 4 * uses + 2));
    Token({kFragmentHeader, 1, 1, 0}).Open(element).Token({kCloseStartElement});
    for (std::size_t i = 0; i < uses; ++i) Token({kNormalSubstitution, 0, 0, type});
    return Token({kEndElement, kEndOfStream});
  }
  // An instance of the template at `definition` with one value.
  CraftedBytes& Instance(std::uint32_t definition, std::uint8_t type,
                         const std::vector<std::uint8_t>& value) {
    // Fragment header and instance token, identifier 0, the definition's offset, and a value count
    // of 1. Then the value's size, its type and a zero byte, its bytes, and end of stream.
    Token({kFragmentHeader, 1, 1, 0, kTemplateInstance, 1}).U32(0).U32(definition).U32(1);
    Put16(m_bytes, static_cast<std::uint16_t>(value.size()));
    return Token({type, 0}).Bytes(value).Token({kEndOfStream});
  }
  // Zero-fills up to chunk offset `offset`, which must not lie before Here().
  void PadTo(std::uint32_t offset) { m_bytes.resize(offset - m_at); }
  const std::vector<std::uint8_t>& Data() const { return m_bytes; }

 private:
  std::uint32_t m_at;
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace

// The results of Add are not checked, so a record that fails is left out of the log.
std::vector<std::uint8_t> WriteLog(const std::vector<Record>& records, const Options& options) {
  return Written(options, [&](LogWriter& writer) {
    for (const auto& r : records) writer.Add(r);
  });
}

std::vector<std::uint8_t> ExpansionLog(Expansion kind, std::size_t uses) {
  // What the first record shares, by chunk offset.
  std::uint32_t outer = 0, inner = 0, nameA = 0, nameB = 0, nameE = 0, nameF = 0;
  auto shared = [&](std::uint32_t at) {
    CraftedBytes x(at);
    // The element's name is stored right after the fragment header (4 bytes) and the element start
    // (11 bytes), so its offset is known before it is written.
    const std::uint32_t own = x.Here() + 4 + 11;
    x.Token({kFragmentHeader, 1, 1, 0})
        .Open(own)
        .Name(u"Shared")
        .Token({kCloseEmptyElement, kEndOfStream});
    nameE = x.Here();
    x.Name(u"E");
    nameF = x.Here();
    x.Name(u"F");
    if (kind == Expansion::kNestedTemplates) {
      inner = x.Here();
      x.Template(nameF, 100, kString);
      outer = x.Here();
      x.Template(nameE, uses != 0 ? uses : 100, kBinXml);
    } else if (kind == Expansion::kRepeatedValue) {
      outer = x.Here();
      x.Template(nameE, 300, kString);
    } else if (kind == Expansion::kLongNames) {
      // Each 6000-unit name starts on a 1024-byte boundary of the chunk.
      x.PadTo((x.Here() + 1023) / 1024 * 1024);
      nameA = x.Here();
      x.Name(std::u16string(6000, u'A'));
      x.PadTo((x.Here() + 1023) / 1024 * 1024);
      nameB = x.Here();
      x.Name(std::u16string(6000, u'B'));
    }
    return x.Data();
  };
  auto record = [&](std::uint32_t at) {
    CraftedBytes x(at);
    if (kind == Expansion::kNestedTemplates) {
      std::vector<std::uint8_t> text;
      PutUnits(text, std::u16string(150, u'x'));
      // Built at offset 0 because its bytes are a value, not chunk data; the only offset in it is
      // the inner definition's, which is absolute already.
      CraftedBytes value(0);  // offsets in it refer to definitions alone
      value.Instance(inner, kString, text);
      x.Instance(outer, kBinXml, value.Data());
    } else if (kind == Expansion::kRepeatedValue) {
      x.Instance(outer, kString, std::vector<std::uint8_t>(30000, 'x'));
    } else if (kind == Expansion::kDeepElements) {
      x.Token({kFragmentHeader, 1, 1, 0});
      for (int i = 0; i < 200; ++i) x.Open(nameE).Token({kCloseStartElement});
      for (int i = 0; i < 200; ++i) x.Token({kEndElement});
      x.Token({kEndOfStream});
    } else {
      x.Token({kFragmentHeader, 1, 1, 0}).Open(nameA).Token({kCloseStartElement});
      for (int i = 0; i < 150; ++i) x.Open(i % 2 == 0 ? nameB : nameA).Token({kCloseEmptyElement});
      x.Token({kEndElement, kEndOfStream});
    }
    return x.Data();
  };
  // As many records as the first record's chunk holds: their size does not
  // depend on where they lie.
  const std::size_t size = (kRecordHeaderSize + record(0).size() + 4 + kRecordAlignment - 1) /
                           kRecordAlignment * kRecordAlignment;
  // Nested and long-name logs repeat the record until the chunk has no room for another.
  // Repeated-value and deep logs hold the shared record and one record.
  const bool many = kind == Expansion::kNestedTemplates || kind == Expansion::kLongNames;
  return Written(Options{}, [&](LogWriter& writer) {
    writer.AddCrafted(shared);
    do {
      if (writer.Room() < size || !writer.AddCrafted(record)) break;
    } while (many);
  });
}

}  // namespace msgtool::evtx::writer
