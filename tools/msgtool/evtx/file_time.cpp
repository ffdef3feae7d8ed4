// FILETIME as ISO 8601 and civil dates as days: the calendar algorithms
// (days counted from 0000-03-01, so that a leap day ends its year; 400-year
// eras of 146097 days), unsigned throughout since a FILETIME is never
// before 1601; the process's display zone through the C library's TZ
// (localtime_r gives a moment's offset), and ISO 8601 text read back into
// a FILETIME, a local time without an offset resolved in that zone.
#include "tools/msgtool/evtx/file_time.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace msgtool::evtx {
namespace {

// 1601-01-01 counted from 0000-03-01.
constexpr std::uint64_t kDay1601 = 584694;
constexpr std::uint64_t kDaysPerEra = 146097;
constexpr std::int64_t kSecondsPerDay = 86400;
// 1970-01-01, the C library's epoch, in seconds from 1601-01-01.
constexpr std::int64_t kUnixEpochFrom1601 = 11644473600;

// Where times are shown: UTC, or the C library's zone (TZ).
enum class ShownZone { kUtc, kLibrary };
ShownZone g_zone = ShownZone::kUtc;

struct CivilDate {
  std::uint64_t year;
  unsigned month, day;
};

// `days` counted from 0000-03-01.
CivilDate CivilFromDays(std::uint64_t days) {
  const std::uint64_t era = days / kDaysPerEra;
  const auto dayOfEra = static_cast<unsigned>(days - era * kDaysPerEra);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  date.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Appends `value` in `width` decimal digits at `at`.
void Digits(char*& at, std::uint64_t value, int width) {
  for (int i = width; i-- > 0; value /= 10) at[i] = static_cast<char>('0' + value % 10);
  at += width;
}

// The date and time of the moment `seconds` after 0000-03-01 00:00 (of
// whichever zone), with the ticks `fraction` of its second as seven
// decimals.
void AppendCivil(std::string& out, std::uint64_t seconds, unsigned fraction) {
  const auto secondOfDay = static_cast<unsigned>(seconds % kSecondsPerDay);
  const CivilDate date = CivilFromDays(seconds / kSecondsPerDay);
  // Written into one buffer, appended at once: once per record.
  char text[32];
  char* at = text;
  Digits(at, date.year, date.year > 9999 ? 5 : 4);
  *at++ = '-';
  Digits(at, date.month, 2);
  *at++ = '-';
  Digits(at, date.day, 2);
  *at++ = 'T';
  Digits(at, secondOfDay / 3600, 2);
  *at++ = ':';
  Digits(at, secondOfDay / 60 % 60, 2);
  *at++ = ':';
  Digits(at, secondOfDay % 60, 2);
  *at++ = '.';
  Digits(at, fraction, 7);
  out.append(text, static_cast<std::size_t>(at - text));
}

// The offset from UTC, in seconds, of the C library's zone at the moment
// `seconds` after 1601-01-01 UTC.
std::int64_t ZoneOffset(std::int64_t seconds) {
  const auto moment = static_cast<std::time_t>(seconds - kUnixEpochFrom1601);
  std::tm local{};
  if (!::localtime_r(&moment, &local)) return 0;
  return local.tm_gmtoff;
}

// The moment, in seconds from 1601-01-01 UTC, whose local time in the C
// library's zone is `local` (seconds from 1601-01-01 there): of the offsets
// a day before and a day after, the first that holds at the moment it
// gives (the first occurrence of a repeated time); when neither does, the
// time was skipped, and the offset before the change carries it on past it.
std::int64_t MomentOfLocalTime(std::int64_t local) {
  const std::int64_t before = ZoneOffset(local - kSecondsPerDay);
  const std::int64_t after = ZoneOffset(local + kSecondsPerDay);
  for (const std::int64_t offset : {before, after}) {
    if (ZoneOffset(local - offset) == offset) return local - offset;
  }
  return local - before;
}

// Whether `name` is a zone of the tz database here: a relative path without
// . or .. under TZDIR (else /usr/share/zoneinfo) to a TZif file.
bool IsZoneFile(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part = std::string_view(name).substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  const char* dir = std::getenv("TZDIR");
  const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool zone = ::read(fd, magic, sizeof magic) == sizeof magic &&
                    std::memcmp(magic, "TZif", sizeof magic) == 0;
  ::close(fd);
  return zone;
}

}  // namespace

std::uint64_t DaysFrom1601(unsigned year, unsigned month, unsigned day) {
  const std::uint64_t y = year - (month <= 2 ? 1 : 0);
  const std::uint64_t era = y / 400;
  const auto yearOfEra = static_cast<unsigned>(y - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kDay1601;
}

void AppendFileTime(std::string& out, std::uint64_t fileTime) {
  AppendCivil(out, fileTime / kFileTimeTicksPerSecond + kDay1601 * kSecondsPerDay,
              static_cast<unsigned>(fileTime % kFileTimeTicksPerSecond));
  out += 'Z';
}

bool UseTimeZone(std::string_view name) {
  const std::string zone(name);
  if (::strcasecmp(zone.c_str(), "UTC") == 0) {
    g_zone = ShownZone::kUtc;
    return true;
  }
  if (::strcasecmp(zone.c_str(), "local") != 0) {
    if (!IsZoneFile(zone)) return false;
    ::setenv("TZ", zone.c_str(), 1);
  }
  ::tzset();
  g_zone = ShownZone::kLibrary;
  return true;
}

void AppendShownTime(std::string& out, std::uint64_t fileTime) {
  if (g_zone == ShownZone::kUtc) return AppendFileTime(out, fileTime);
  const std::uint64_t seconds = fileTime / kFileTimeTicksPerSecond;
  const std::int64_t offset = ZoneOffset(static_cast<std::int64_t>(seconds));
  // An offset is less than a day: the sum stays well above 0.
  AppendCivil(out,
              static_cast<std::uint64_t>(
                  static_cast<std::int64_t>(seconds + kDay1601 * kSecondsPerDay) + offset),
              static_cast<unsigned>(fileTime % kFileTimeTicksPerSecond));
  const std::uint64_t size = static_cast<std::uint64_t>(offset < 0 ? -offset : offset);
  char text[12];
  char* at = text;
  *at++ = offset < 0 ? '-' : '+';
  Digits(at, size / 3600, 2);
  *at++ = ':';
  Digits(at, size / 60 % 60, 2);
  if (size % 60) {
    *at++ = ':';
    Digits(at, size % 60, 2);
  }
  out.append(text, static_cast<std::size_t>(at - text));
}

std::optional<std::uint64_t> ParseTime(std::string_view text) {
  std::size_t at = 0;
  auto number = [&](std::size_t width, unsigned& value) {
    if (text.size() - at < width) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += width;
    return true;
  };
  auto take = [&](char c) {
    if (at == text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(4, year) || !take('-') || !number(2, month) || !take('-') || !number(2, day))
    return std::nullopt;
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  std::uint64_t fraction = 0;
  std::optional<std::int64_t> offset;
  if (at < text.size()) {
    if (!take('T') && !take('t') && !take(' ')) return std::nullopt;
    if (!number(2, hour) || !take(':') || !number(2, minute)) return std::nullopt;
    if (take(':')) {
      if (!number(2, second)) return std::nullopt;
      if (take('.') || take(',')) {
        unsigned digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
          if (digits < 7) fraction = fraction * 10 + static_cast<unsigned>(text[at] - '0');
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 7; ++digits) fraction *= 10;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (take('Z') || take('z')) {
      offset = 0;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      const bool west = text[at++] == '-';
      unsigned hours = 0, minutes = 0;
      if (!number(2, hours)) return std::nullopt;
      if ((take(':') || at < text.size()) && !number(2, minutes)) return std::nullopt;
      if (hours > 23 || minutes > 59) return std::nullopt;
      offset = (west ? -1 : 1) * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
    }
    if (at != text.size()) return std::nullopt;
  }
  const auto local = static_cast<std::int64_t>(DaysFrom1601(year, month, day)) * kSecondsPerDay +
                     hour * 3600 + minute * 60 + second;
  const std::int64_t moment = offset                      ? local - *offset
                              : g_zone == ShownZone::kUtc ? local
                                                          : MomentOfLocalTime(local);
  if (moment < 0) return std::nullopt;
  return static_cast<std::uint64_t>(moment) * kFileTimeTicksPerSecond + fraction;
}

std::optional<std::uint64_t> ParseStoredTime(std::u16string_view text) {
  // YYYY-MM-DDTHH:MM:SS then Z, or a '.' and one to nine decimals then Z.
  if (text.size() < 20 || text.size() > 30 || text[10] != u'T' || text.back() != u'Z' ||
      (text.size() > 20 && text[19] != u'.'))
    return std::nullopt;
  std::string ascii;
  for (const char16_t unit : text) {
    if (unit > 0x7F) return std::nullopt;
    ascii += static_cast<char>(unit);
  }
  return ParseTime(ascii);
}

}  // namespace msgtool::evtx
