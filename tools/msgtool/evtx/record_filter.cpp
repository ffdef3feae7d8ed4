// The record filter of record_filter.h: a record's fields against the sets
// the command line gives, and those sets read from its comma-separated
// lists of numbers, ranges and level names.
#include "tools/msgtool/evtx/record_filter.h"

#include <algorithm>
#include <charconv>

#include "common/case_fold.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/evtx/record_output.h"

namespace msgtool::evtx {

namespace {

// The largest event id; a number above it is a whole message identifier.
constexpr std::uint32_t kMaxEventId = 0xFFFF;

bool HoldsSource(const std::vector<std::u16string>& names, const Event& event) {
  return std::any_of(names.begin(), names.end(), [&](const std::u16string& name) {
    return common::EqualNoCase(name, event.source) || common::EqualNoCase(name, event.provider);
  });
}

// Hands each item of `list` (separated by commas) to each(item), up to the
// first that says what is wrong with it.
template <typename Each>
std::optional<std::string> ForEachItem(std::string_view list, const Each& each) {
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (std::optional<std::string> wrong = each(list.substr(start, end - start))) return wrong;
    start = end + 1;
  }
  return std::nullopt;
}

// Reads `list` item by item (separated by commas), each a number or a range
// FIRST-LAST read by `read`, and hands each to add(first, last, item);
// what is wrong with the first item that fails: `notOne` after the quoted
// item when a number cannot be read, else the quoted item and what add says.
template <typename Read, typename Add>
std::optional<std::string> ForEachRange(std::string_view list, std::string_view notOne,
                                        const Read& read, const Add& add) {
  return ForEachItem(list, [&](std::string_view item) -> std::optional<std::string> {
    const std::size_t dash = item.find('-');
    const std::optional<std::uint64_t> first = read(item.substr(0, dash));
    const std::optional<std::uint64_t> last =
        dash == std::string_view::npos ? first : read(item.substr(dash + 1));
    const std::string quoted = "'" + std::string(item) + "' ";
    if (!first || !last) return quoted + std::string(notOne);
    if (*last < *first) return quoted + "ends before it starts";
    if (std::optional<std::string> wrong = add(*first, *last)) return quoted + *wrong;
    return std::nullopt;
  });
}

std::optional<std::uint64_t> ReadNumber32(std::string_view text) {
  const std::optional<std::uint32_t> number = ParseNumber(text);
  if (!number) return std::nullopt;
  return *number;
}

// A record number: decimal, up to 2^64 - 1.
std::optional<std::uint64_t> ReadRecordNumber(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

bool IdSet::Holds(const Event& event) const {
  return events.Holds(event.id) || messages.Holds(MessageIdOf(event));
}

bool RecordFilter::Selects(const Event& event) const {
  const std::uint8_t level = event.level.value_or(0);
  if ((levels.any() && !levels.test(level)) || exceptLevels.test(level)) return false;
  if ((!sources.empty() && !HoldsSource(sources, event)) || HoldsSource(exceptSources, event))
    return false;
  if ((!ids.Empty() && !ids.Holds(event)) || exceptIds.Holds(event)) return false;
  if (!records.Empty() && !records.Holds(RecordNumberOf(event))) return false;
  if (since || until) {
    if (!event.created) return false;
    if ((since && *event.created < *since) || (until && *event.created >= *until)) return false;
  }
  return true;
}

std::optional<std::string> AddIds(std::string_view list, IdSet& ids) {
  return ForEachRange(list, "is not an event id or message identifier", ReadNumber32,
                      [&](std::uint64_t first, std::uint64_t last) -> std::optional<std::string> {
                        if (last <= kMaxEventId) {
                          ids.events.Add(first, last);
                        } else if (first > kMaxEventId) {
                          ids.messages.Add(first, last);
                        } else {
                          return "mixes event ids (up to 0xFFFF) and message identifiers";
                        }
                        return std::nullopt;
                      });
}

std::optional<std::string> AddLevels(std::string_view list, std::bitset<256>& levels) {
  constexpr std::string_view kNotOne =
      "is not a level (critical, error, warning, information, verbose, or a number up to 255)";
  return ForEachItem(list, [&](std::string_view item) -> std::optional<std::string> {
    const std::vector<std::uint8_t> named = LevelsNamed(item);
    for (const std::uint8_t level : named) levels.set(level);
    if (!named.empty()) return std::nullopt;
    return ForEachRange(
        item, kNotOne,
        [](std::string_view text) -> std::optional<std::uint64_t> {
          const std::optional<std::uint32_t> number = ParseNumber(text);
          if (!number || *number > 255) return std::nullopt;
          return *number;
        },
        [&](std::uint64_t first, std::uint64_t last) -> std::optional<std::string> {
          for (std::uint64_t level = first; level <= last; ++level) levels.set(level);
          return std::nullopt;
        });
  });
}

std::optional<std::string> AddRecordNumbers(std::string_view list, NumberRanges& records) {
  return ForEachRange(list, "is not a record number", ReadRecordNumber,
                      [&](std::uint64_t first, std::uint64_t last) -> std::optional<std::string> {
                        records.Add(first, last);
                        return std::nullopt;
                      });
}

}  // namespace msgtool::evtx
