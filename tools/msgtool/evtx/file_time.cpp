// FILETIME as ISO 8601 and civil dates as days: the calendar algorithms
// (days counted from 0000-03-01, so that a leap day ends its year; 400-year
// eras of 146097 days), unsigned throughout since a FILETIME is never
// before 1601.
#include "tools/msgtool/evtx/file_time.h"

namespace msgtool::evtx {
namespace {

// 1601-01-01 counted from 0000-03-01.
constexpr std::uint64_t kDay1601 = 584694;
constexpr std::uint64_t kDaysPerEra = 146097;

struct CivilDate {
  std::uint64_t year;
  unsigned month, day;
};

CivilDate CivilFromDays(std::uint64_t daysSince1601) {
  const std::uint64_t days = daysSince1601 + kDay1601;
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

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// YYYY-MM-DDTHH:MM:SS[.fffffffff]Z, text of either width.
template <typename Char>
std::optional<std::uint64_t> ParseIso(std::basic_string_view<Char> text) {
  std::size_t at = 0;
  bool ok = true;
  auto number = [&](std::size_t digits) {
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        ok = false;
        return 0u;
      }
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
    }
    return value;
  };
  auto separator = [&](char c) {
    if (at < text.size() && text[at] == static_cast<Char>(c)) {
      ++at;
    } else {
      ok = false;
    }
  };
  const unsigned year = number(4);
  separator('-');
  const unsigned month = number(2);
  separator('-');
  const unsigned day = number(2);
  separator('T');
  const unsigned hour = number(2);
  separator(':');
  const unsigned minute = number(2);
  separator(':');
  const unsigned second = number(2);
  std::uint64_t fraction = 0;
  if (ok && at < text.size() && text[at] == static_cast<Char>('.')) {
    ++at;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 7) fraction = fraction * 10 + static_cast<unsigned>(text[at] - '0');
    }
    if (digits == 0 || digits > 9) return std::nullopt;
    for (; digits < 7; ++digits) fraction *= 10;
  }
  separator('Z');
  if (!ok || at != text.size() || year < 1601 || year > 30827 || month < 1 || month > 12 ||
      day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  const std::uint64_t seconds =
      DaysFrom1601(year, month, day) * 86400 + hour * 3600u + minute * 60u + second;
  return seconds * kFileTimeTicksPerSecond + fraction;
}

}  // namespace

std::optional<std::uint64_t> ParseFileTime(std::u16string_view text) { return ParseIso(text); }
std::optional<std::uint64_t> ParseFileTime(std::string_view text) { return ParseIso(text); }

std::uint64_t DaysFrom1601(unsigned year, unsigned month, unsigned day) {
  const std::uint64_t y = year - (month <= 2 ? 1 : 0);
  const std::uint64_t era = y / 400;
  const auto yearOfEra = static_cast<unsigned>(y - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kDay1601;
}

void AppendFileTime(std::string& out, std::uint64_t fileTime) {
  const std::uint64_t seconds = fileTime / kFileTimeTicksPerSecond;
  const auto fraction = static_cast<unsigned>(fileTime % kFileTimeTicksPerSecond);
  const auto secondOfDay = static_cast<unsigned>(seconds % 86400);
  const CivilDate date = CivilFromDays(seconds / 86400);
  // Written into one buffer, appended at once: once per record.
  char text[32];
  char* at = text;
  auto digits = [&at](std::uint64_t value, int width) {
    for (int i = width; i-- > 0; value /= 10) at[i] = static_cast<char>('0' + value % 10);
    at += width;
  };
  digits(date.year, date.year > 9999 ? 5 : 4);
  *at++ = '-';
  digits(date.month, 2);
  *at++ = '-';
  digits(date.day, 2);
  *at++ = 'T';
  digits(secondOfDay / 3600, 2);
  *at++ = ':';
  digits(secondOfDay / 60 % 60, 2);
  *at++ = ':';
  digits(secondOfDay % 60, 2);
  *at++ = '.';
  digits(fraction, 7);
  *at++ = 'Z';
  out.append(text, static_cast<std::size_t>(at - text));
}

}  // namespace msgtool::evtx
