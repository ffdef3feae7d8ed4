// The cache of a chunk's names (names.h): each name as the event's XML
// writes it and which known name it is, kept by offset until the next chunk.

#include "tools/msgtool/evtx/names.h"

#include <string_view>

#include "common/xml_text.h"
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

void NameCache::Reset() {
  for (Entry& entry : m_entries) entry.offset = 0;
}

const NameCache::Entry& NameCache::Get(const Name& name) {
  Entry& entry = m_entries[(name.offset >> 1) % kSlots];
  if (entry.offset == name.offset && name.offset != 0) return entry;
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
  return entry;
}

}  // namespace msgtool::evtx::detail
