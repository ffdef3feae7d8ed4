// The cache of a chunk's names (names.h): each name as the event's XML
// writes it and which known name it is, kept by offset until the next chunk,
// found by its offset in one step.

#include "tools/msgtool/evtx/names.h"

#include <string_view>

#include "common/xml_text.h"
#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/text.h"

namespace msgtool::evtx::detail {
namespace {

constexpr struct {
  std::string_view text;
  KnownName name;
} kKnownNames[] = {
#define MSGTOOL_EVTX_KNOWN_NAME(name, ...) {#name, KnownName::k##name},
    MSGTOOL_EVTX_FIELD_ELEMENTS(MSGTOOL_EVTX_KNOWN_NAME)
        MSGTOOL_EVTX_FIELD_ATTRIBUTE_NAMES(MSGTOOL_EVTX_KNOWN_NAME)
#undef MSGTOOL_EVTX_KNOWN_NAME
};

}  // namespace

// A buffer kept from chunk to chunk up to this size; a longer name's goes
// with its chunk.
constexpr std::size_t kKeptName = 256;

NameCache::NameCache() : m_index(layout::kChunkSize, 0) {}

void NameCache::Reset() {
  for (std::size_t i = 0; i < m_used; ++i) {
    Entry& entry = m_entries[i];
    m_index[entry.offset] = 0;
    if (entry.xml.capacity() > kKeptName) std::string().swap(entry.xml);
  }
  m_used = 0;
}

const NameCache::Entry& NameCache::Get(const Name& name) {
  if (name.offset >= m_index.size()) {
    Make(name, m_outside);
    return m_outside;
  }
  std::uint32_t& slot = m_index[name.offset];
  if (slot != 0) return m_entries[slot - 1];
  if (m_used == m_entries.size()) m_entries.emplace_back();
  Entry& entry = m_entries[m_used++];
  slot = static_cast<std::uint32_t>(m_used);
  Make(name, entry);
  return entry;
}

void NameCache::Make(const Name& name, Entry& entry) {
  entry.offset = name.offset;
  entry.xml.clear();
  common::AppendXmlName(entry.xml, common::Utf16LeUnits{name.text, name.length});
  entry.known = KnownName::kOther;
  for (const auto& known : kKnownNames) {
    if (NameIs(name.text, name.length, known.text)) {
      entry.known = known.name;
      break;
    }
  }
}

}  // namespace msgtool::evtx::detail
