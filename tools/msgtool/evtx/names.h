// The names of a chunk, cached by their offset for the chunk's records: each
// name's UTF-8 form (for the XML) and which of the names the field reader
// knows it is. Records of a chunk share their templates, so a few dozen names
// serve thousands of records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/msgtool/evtx/binxml.h"

namespace msgtool::evtx::detail {

// The element and attribute names the event's fields come from.
enum class KnownName : std::uint8_t {
  kOther,
  kEvent,
  kSystem,
  kEventData,
  kUserData,
  kProvider,
  kEventId,
  kLevel,
  kTask,
  kKeywords,
  kSecurity,
  kTimeCreated,
  kChannel,
  kComputer,
  kData,
  kName,
  kEventSourceName,
  kQualifiers,
  kSystemTime,
  kUserId,
};

class NameCache {
 public:
  struct Entry {
    std::uint32_t offset = 0;  // 0: empty (no name lies in a chunk's header)
    KnownName known = KnownName::kOther;
    std::string utf8;
  };

  // Forgets the names: a new chunk begins.
  void Reset();
  // The entry of `name`, made on first use. A cache, not a map: names whose
  // offsets share a slot replace each other.
  const Entry& Get(const Name& name);

 private:
  static constexpr std::size_t kSlots = 512;
  std::array<Entry, kSlots> m_entries;
};

}  // namespace msgtool::evtx::detail
