// FILETIME, the platform's time (100 ns units since 1601-01-01 UTC), and
// the civil calendar: the one home of the date arithmetic of the event-log
// reader and of msgtool evtx's outputs.
//   AppendFileTime   ISO 8601 UTC with the whole precision, for every
//                    FILETIME: 2016-07-08T18:12:51.6816405Z; years past
//                    9999 (from FILETIME 0x24C85A5ED1C04000 on, up to 60056
//                    at the largest value) take five digits
//   ParseFileTime    the ISO 8601 UTC form the platform writes, as event
//                    logs forwarded from other hosts store TimeCreated:
//                    YYYY-MM-DDTHH:MM:SS, up to nine fraction digits after
//                    a '.' (those past the seventh, below FILETIME's 100 ns,
//                    dropped), then Z
//   DaysFrom1601     a civil date (proleptic Gregorian) as days since
//                    1601-01-01
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgtool::evtx {

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;

void AppendFileTime(std::string& out, std::uint64_t fileTime);

// The FILETIME of `text`; nothing for text of any other form, or a date
// that does not exist or lies before 1601 or after 30827.
std::optional<std::uint64_t> ParseFileTime(std::u16string_view text);
std::optional<std::uint64_t> ParseFileTime(std::string_view text);

// Days from 1601-01-01 to `year`-`month`-`day` (year >= 1601, month 1-12,
// day 1-31; a day past its month's end counts on into the next).
std::uint64_t DaysFrom1601(unsigned year, unsigned month, unsigned day);

}  // namespace msgtool::evtx
