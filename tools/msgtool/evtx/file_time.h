// FILETIME, the platform's time (100 ns units since 1601-01-01 UTC), and
// the civil calendar: the one home of the date arithmetic of the event-log
// reader and of msgtool evtx's times, shown and read.
//   AppendFileTime   ISO 8601 UTC with the whole precision, for every
//                    FILETIME: 2016-07-08T18:12:51.6816405Z; years past
//                    9999 (from FILETIME 0x24C85A5ED1C04000 on, up to 60056
//                    at the largest value) take five digits
//   DaysFrom1601     a civil date (proleptic Gregorian) as days since
//                    1601-01-01
//
// The zone times are shown in is one for the process: UTC unless
// UseTimeZone picks another, before any thread that shows or reads times
// starts (the zone is the C library's, set through TZ).
//   UseTimeZone      "UTC" (the default), "local" (the system's zone: TZ,
//                    else /etc/localtime), or a tz database name
//                    (Europe/Berlin, Asia/Kolkata) whose file is under
//                    TZDIR, else /usr/share/zoneinfo; both words ignoring
//                    case; false for a name that is no zone there
//   AppendShownTime  a FILETIME as AppendFileTime writes it in UTC; in
//                    another zone its local time there with the zone's
//                    offset at that moment, seconds only where the offset
//                    has them: 2024-03-31T03:30:00.0000000+02:00
//   ParseTime        an ISO 8601 date or time as FILETIME:
//                    2024-03-01 (its midnight), 2024-03-01T12:00,
//                    2024-03-01T12:00:00, 2024-03-01 12:00:00.25 (a space
//                    for the T; up to seven decimals, more are cut), each
//                    with Z or an offset (+01:00, +0100, +01) or without one:
//                    then in the chosen zone, a local time that a clock
//                    change skips counted on past the change (02:30 on the
//                    day clocks go from 02:00 to 03:00 is 03:30) and one
//                    that repeats as its first occurrence; nothing for any
//                    other text, a date outside 1601-9999 or a time before
//                    FILETIME 0
//   ParseStoredTime  the one form the platform writes, as logs of events
//                    forwarded from other hosts store TimeCreated (UTF-16):
//                    YYYY-MM-DDTHH:MM:SS, up to nine decimals after a '.'
//                    (past the seventh, below FILETIME's 100 ns, cut),
//                    then Z; read by ParseTime, so whatever the zone
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgtool::evtx {

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;

void AppendFileTime(std::string& out, std::uint64_t fileTime);

// Days from 1601-01-01 to `year`-`month`-`day` (year >= 1601, month 1-12,
// day 1-31; a day past its month's end counts on into the next).
std::uint64_t DaysFrom1601(unsigned year, unsigned month, unsigned day);

bool UseTimeZone(std::string_view name);
void AppendShownTime(std::string& out, std::uint64_t fileTime);
std::optional<std::uint64_t> ParseTime(std::string_view text);
std::optional<std::uint64_t> ParseStoredTime(std::u16string_view text);

}  // namespace msgtool::evtx
