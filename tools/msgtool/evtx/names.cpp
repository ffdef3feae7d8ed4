// The cache of a chunk's names (names.h): each name's UTF-8 form and its
// known-field kind, kept by offset until the next chunk.

#include "tools/msgtool/evtx/names.h"

#include <string_view>

#include "tools/msgtool/evtx/text.h"

namespace msgtool::evtx::detail {
namespace {

constexpr struct {
  std::string_view text;
  KnownName name;
} kKnownNames[] = {
    {"Event", KnownName::kEvent},
    {"System", KnownName::kSystem},
    {"EventData", KnownName::kEventData},
    {"UserData", KnownName::kUserData},
    {"Provider", KnownName::kProvider},
    {"EventID", KnownName::kEventId},
    {"Level", KnownName::kLevel},
    {"Task", KnownName::kTask},
    {"Keywords", KnownName::kKeywords},
    {"Security", KnownName::kSecurity},
    {"TimeCreated", KnownName::kTimeCreated},
    {"Channel", KnownName::kChannel},
    {"Computer", KnownName::kComputer},
    {"Data", KnownName::kData},
    {"Name", KnownName::kName},
    {"EventSourceName", KnownName::kEventSourceName},
    {"Qualifiers", KnownName::kQualifiers},
    {"SystemTime", KnownName::kSystemTime},
    {"UserID", KnownName::kUserId},
};

}  // namespace

void NameCache::Reset() {
  for (Entry& entry : m_entries) entry.offset = 0;
}

const NameCache::Entry& NameCache::Get(const Name& name) {
  Entry& entry = m_entries[(name.offset >> 1) % kSlots];
  if (entry.offset == name.offset && name.offset != 0) return entry;
  entry.offset = name.offset;
  entry.utf8.clear();
  AppendUtf8(name.text, name.length, Escape::kNone, entry.utf8);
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
