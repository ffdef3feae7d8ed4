// The names of a chunk, cached by their offset for the chunk's records: each
// name as the event's XML writes it (UTF-8, a valid XML Name by the rule of
// common/xml_text.h's AppendXmlName) and which of the names the field reader
// knows it is. Records of a chunk share their templates, so a few dozen names
// serve thousands of records. Each name of a chunk is made once, however
// long it is and however many names the chunk holds: a lookup costs the same
// for every name, and the memory is that of the names the chunk's records
// use (each use paid from the walk's budget, binxml.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/msgtool/evtx/binxml.h"

namespace msgtool::evtx::detail {

// The elements and attributes the event's fields come from, the one list
// behind the names the cache knows (KnownName), the elements the field
// reader follows (FieldCollector::Element, the table of where each lies) and
// the attributes it reads (FieldCollector::Field).
//   X(name, parent, text): an element, its parent element (Root: none) and
//   whether its text is a field (captured) or it only holds others.
#define MSGTOOL_EVTX_FIELD_ELEMENTS(X)       \
  X(Event, Root, false)                      \
  X(System, Event, false)                    \
  X(EventData, Event, false)                 \
  X(UserData, Event, false)                  \
  X(ProcessingErrorData, Event, false)       \
  X(Provider, System, false)                 \
  X(EventID, System, true)                   \
  X(Level, System, true)                     \
  X(Task, System, true)                      \
  X(Opcode, System, true)                    \
  X(Keywords, System, true)                  \
  X(Security, System, false)                 \
  X(TimeCreated, System, false)              \
  X(EventRecordID, System, true)             \
  X(Execution, System, false)                \
  X(Channel, System, true)                   \
  X(Computer, System, true)                  \
  X(Data, EventData, true)                   \
  X(Binary, EventData, true)                 \
  X(ErrorCode, ProcessingErrorData, true)    \
  X(DataItemName, ProcessingErrorData, true) \
  X(EventPayload, ProcessingErrorData, true)
//   X(name): the attributes' names, each once (several elements have a Name).
#define MSGTOOL_EVTX_FIELD_ATTRIBUTE_NAMES(X) \
  X(Name)                                     \
  X(Guid)                                     \
  X(EventSourceName)                          \
  X(Qualifiers)                               \
  X(SystemTime)                               \
  X(UserID)                                   \
  X(ProcessID)                                \
  X(ThreadID)
//   X(name, element, field): an attribute, its element and the field it gives.
#define MSGTOOL_EVTX_FIELD_ATTRIBUTES(X)   \
  X(Name, Provider, ProviderName)          \
  X(Guid, Provider, ProviderGuid)          \
  X(EventSourceName, Provider, SourceName) \
  X(Qualifiers, EventID, Qualifiers)       \
  X(SystemTime, TimeCreated, Created)      \
  X(UserID, Security, User)                \
  X(ProcessID, Execution, ProcessId)       \
  X(ThreadID, Execution, ThreadId)         \
  X(Name, Data, DataName)

// The names of the list.
enum class KnownName : std::uint8_t {
  kOther,
#define MSGTOOL_EVTX_KNOWN_NAME(name, ...) k##name,
  MSGTOOL_EVTX_FIELD_ELEMENTS(MSGTOOL_EVTX_KNOWN_NAME)
      MSGTOOL_EVTX_FIELD_ATTRIBUTE_NAMES(MSGTOOL_EVTX_KNOWN_NAME)
#undef MSGTOOL_EVTX_KNOWN_NAME
};

class NameCache {
 public:
  struct Entry {
    std::uint32_t offset = 0;
    KnownName known = KnownName::kOther;
    std::string xml;  // the name in the event's XML
  };

  NameCache();
  // Forgets the names: a new chunk begins.
  void Reset();
  // The entry of `name` (its offset within a chunk), made on first use.
  const Entry& Get(const Name& name);

 private:
  void Make(const Name& name, Entry& entry);

  // By offset in the chunk: 1 + the index of its entry, 0 for none yet.
  std::vector<std::uint32_t> m_index;
  // The entries of the chunk's names, m_used of them in use; the rest keep
  // their buffers for the next chunk.
  std::vector<Entry> m_entries;
  std::size_t m_used = 0;
  Entry m_outside;  // a name at an offset beyond a chunk's size: made each time
};

}  // namespace msgtool::evtx::detail
