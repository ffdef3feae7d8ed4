// Which records of a log msgtool evtx writes, and the command line's words
// for them.
//
// RecordFilter selects a record by its fields: for each kind (source, event
// id, level, record number) the record must be in the `only` set when that
// is not empty, and in no `except` set; its own time (Event::created, the
// event's TimeCreated) must lie in [since, until) when either is given, and
// a record without that time is then not selected. The record number is the
// one RecordNumberOf takes.
//
// The lists the command line gives (AddIds, AddLevels, AddRecordNumbers):
// items separated by commas, each a number (decimal, or 0x and hex digits)
// or a range FIRST-LAST of them, both ends included:
//   ids      an event id up to 0xFFFF (the id of any record), or a message
//            identifier above it ((qualifiers << 16) | id; a classic
//            event's whole identifier): 4000-4100,4182,0xC0000FA0; a
//            range's ends are both of one kind;
//   levels   a number up to 255, or a name (LevelsNamed: critical, error,
//            warning, information (0 and 4), verbose): error,warning,5;
//   records  a record number: 100-200,305.
// Each returns what is wrong with the first item it cannot read (one line,
// naming the item), or nothing; the items before it are added.
//
// RecordLimit keeps the first or the last N records a log selects.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/msgtool/evtx/evtx.h"

namespace msgtool::evtx {

// The number a record is selected by: the event's EventRecordID, the number
// people search by, or the record header's number for an event without one.
inline std::uint64_t RecordNumberOf(const Event& event) {
  return event.eventRecordId.value_or(event.record);
}

// Numbers as inclusive ranges.
class NumberRanges {
 public:
  void Add(std::uint64_t first, std::uint64_t last) { m_ranges.emplace_back(first, last); }
  bool Empty() const { return m_ranges.empty(); }
  bool Holds(std::uint64_t value) const {
    for (const auto& [first, last] : m_ranges) {
      if (value >= first && value <= last) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;
};

// Event ids, and whole message identifiers.
struct IdSet {
  NumberRanges events, messages;

  bool Empty() const { return events.Empty() && messages.Empty(); }
  bool Holds(const Event& event) const;
};

struct RecordFilter {
  std::vector<std::u16string> sources, exceptSources;  // source or provider, ignoring case
  IdSet ids, exceptIds;
  std::bitset<256> levels, exceptLevels;  // a record without a level has level 0
  NumberRanges records;
  std::optional<std::uint64_t> since, until;  // FILETIME

  bool Selects(const Event& event) const;
};

std::optional<std::string> AddIds(std::string_view list, IdSet& ids);
std::optional<std::string> AddLevels(std::string_view list, std::bitset<256>& levels);
std::optional<std::string> AddRecordNumbers(std::string_view list, NumberRanges& records);

struct RecordLimit {
  enum class Kind { kAll, kFirst, kLast };
  Kind kind = Kind::kAll;
  std::uint64_t count = 0;
};

}  // namespace msgtool::evtx
