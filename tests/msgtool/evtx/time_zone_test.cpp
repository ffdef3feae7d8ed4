// msgtool evtx's times read and shown (evtx/file_time.h): ISO 8601 dates and
// times read into FILETIME, with and without an offset, in UTC and in zones
// of the tz database around their clock changes; FILETIME shown in them,
// the ends of the FILETIME range included. A zone whose file this machine
// lacks skips its cases with a note.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/msgtool/evtx/file_time.h"

namespace msgtool::evtx {
namespace {

// Chooses a zone for one test and goes back to UTC after it.
class Zone {
 public:
  explicit Zone(const char* name) : m_ok(UseTimeZone(name)) {}
  ~Zone() { UseTimeZone("UTC"); }
  bool ok() const { return m_ok; }

 private:
  bool m_ok;
};

#define USE_ZONE(name) \
  Zone zone(name);     \
  if (!zone.ok()) GTEST_SKIP() << "no zone file for " << name << " on this machine"

std::string Utc(std::optional<std::uint64_t> fileTime) {
  if (!fileTime) return "none";
  std::string out;
  AppendFileTime(out, *fileTime);
  return out;
}

std::string Shown(std::uint64_t fileTime) {
  std::string out;
  AppendShownTime(out, fileTime);
  return out;
}

struct ReadCase {
  const char* text;
  const char* utc;  // "none": not a time
};

void ExpectRead(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c)
    EXPECT_EQ(Utc(ParseTime(c->text)), c->utc) << c->text;
}

TEST(Times, ReadsIsoDatesAndTimesWithOrWithoutAnOffset) {
  static const ReadCase kCases[] = {
      {"2024-03-01", "2024-03-01T00:00:00.0000000Z"},
      {"2024-03-01T12:34", "2024-03-01T12:34:00.0000000Z"},
      {"2024-03-01t12:34:56", "2024-03-01T12:34:56.0000000Z"},
      {"2024-03-01 12:34:56.25", "2024-03-01T12:34:56.2500000Z"},
      {"2024-03-01T12:34:56,5Z", "2024-03-01T12:34:56.5000000Z"},
      {"2024-03-01T12:34:56.123456789Z", "2024-03-01T12:34:56.1234567Z"},
      {"2024-03-01T12:34:56+01:00", "2024-03-01T11:34:56.0000000Z"},
      {"2024-03-01T12:34:56-0530", "2024-03-01T18:04:56.0000000Z"},
      {"2024-03-01T00:30+05", "2024-02-29T19:30:00.0000000Z"},
      {"2000-02-29", "2000-02-29T00:00:00.0000000Z"},
      {"1601-01-01T00:00:00Z", "1601-01-01T00:00:00.0000000Z"},
      {"9999-12-31T23:59:59.9999999", "9999-12-31T23:59:59.9999999Z"},
      // Not a time.
      {"", "none"},
      {"2024-3-1", "none"},
      {"2024-03-01T", "none"},
      {"2024-03-01T12", "none"},
      {"2024-03-01T12:34:56.", "none"},
      {"2024-03-01T12:34+01:0", "none"},
      {"2024-03-01T12:34 Z", "none"},
      {"2024-03-01x", "none"},
      {"2024-03-01Z", "none"},
      {"2023-02-29", "none"},
      {"1900-02-29", "none"},
      {"2024-13-01", "none"},
      {"2024-04-31", "none"},
      {"2024-03-01T24:00", "none"},
      {"2024-03-01T12:60", "none"},
      {"2024-03-01T12:34:60", "none"},
      {"2024-03-01T12:00+24:00", "none"},
      {"1600-12-31", "none"},
      {"1601-01-01T00:00+00:01", "none"},  // before FILETIME 0
      {"+2024-03-01", "none"},
  };
  ExpectRead(std::begin(kCases), std::end(kCases));
}

TEST(Times, ReadsALocalTimeInTheZoneChosenAcrossItsClockChanges) {
  USE_ZONE("Europe/Berlin");
  static const ReadCase kCases[] = {
      {"2024-07-01", "2024-06-30T22:00:00.0000000Z"},
      {"2024-12-01T12:00", "2024-12-01T11:00:00.0000000Z"},
      // Clocks go from 02:00 CET to 03:00 CEST on 2024-03-31: a skipped
      // time is counted on past the change.
      {"2024-03-31T01:59:59", "2024-03-31T00:59:59.0000000Z"},
      {"2024-03-31T02:30", "2024-03-31T01:30:00.0000000Z"},
      {"2024-03-31T03:30", "2024-03-31T01:30:00.0000000Z"},
      // From 03:00 CEST back to 02:00 CET on 2024-10-27: a repeated time is
      // its first occurrence.
      {"2024-10-27T02:30", "2024-10-27T00:30:00.0000000Z"},
      {"2024-10-27T03:00", "2024-10-27T02:00:00.0000000Z"},
      // An offset given wins over the zone.
      {"2024-07-01T00:00Z", "2024-07-01T00:00:00.0000000Z"},
      {"2024-07-01T00:00-01:00", "2024-07-01T01:00:00.0000000Z"},
  };
  ExpectRead(std::begin(kCases), std::end(kCases));
}

TEST(Times, ReadsALocalTimeInAZoneOfHalfHours) {
  USE_ZONE("Asia/Kolkata");
  static const ReadCase kCases[] = {
      {"2024-07-01T05:30", "2024-07-01T00:00:00.0000000Z"},
      {"2024-07-01", "2024-06-30T18:30:00.0000000Z"},
  };
  ExpectRead(std::begin(kCases), std::end(kCases));
}

struct ShowCase {
  const char* utc;
  const char* shown;
};

void ExpectShown(const ShowCase* begin, const ShowCase* end) {
  for (const ShowCase* c = begin; c != end; ++c) {
    // Read while the zone is chosen: each case's time carries its Z.
    const std::optional<std::uint64_t> fileTime = ParseTime(c->utc);
    ASSERT_TRUE(fileTime) << c->utc;
    EXPECT_EQ(Shown(*fileTime), c->shown) << c->utc;
  }
}

TEST(Times, ShowsUtcWithZByDefault) {
  EXPECT_EQ(Shown(0), "1601-01-01T00:00:00.0000000Z");
  EXPECT_EQ(Shown(UINT64_MAX), "60056-05-28T05:36:10.9551615Z");
  static const ShowCase kCases[] = {
      {"2024-03-31T01:30:00.5Z", "2024-03-31T01:30:00.5000000Z"},
  };
  ExpectShown(std::begin(kCases), std::end(kCases));
  EXPECT_TRUE(UseTimeZone("utc"));
  EXPECT_EQ(Shown(0), "1601-01-01T00:00:00.0000000Z");
}

TEST(Times, ShowsTheZonesLocalTimeWithItsOffsetAtThatMoment) {
  USE_ZONE("Europe/Berlin");
  static const ShowCase kCases[] = {
      {"2024-03-31T00:59:59.9999999Z", "2024-03-31T01:59:59.9999999+01:00"},
      {"2024-03-31T01:00:00Z", "2024-03-31T03:00:00.0000000+02:00"},
      {"2024-10-27T00:30:00Z", "2024-10-27T02:30:00.0000000+02:00"},
      {"2024-10-27T01:30:00Z", "2024-10-27T02:30:00.0000000+01:00"},
      {"2024-12-31T23:30:00Z", "2025-01-01T00:30:00.0000000+01:00"},
  };
  ExpectShown(std::begin(kCases), std::end(kCases));
  // Before standard time: the local mean time, an offset with seconds.
  EXPECT_EQ(Shown(0), "1601-01-01T00:53:28.0000000+00:53:28");
}

TEST(Times, ShowsTheEndsOfTheFileTimeRangeInAnyZone) {
  {
    USE_ZONE("America/New_York");
    EXPECT_EQ(Shown(0), "1600-12-31T19:03:58.0000000-04:56:02");
  }
  USE_ZONE("Asia/Kolkata");
  EXPECT_EQ(Shown(UINT64_MAX), "60056-05-28T11:06:10.9551615+05:30");
  static const ShowCase kCases[] = {
      {"2024-01-01T00:00:00Z", "2024-01-01T05:30:00.0000000+05:30"},
  };
  ExpectShown(std::begin(kCases), std::end(kCases));
}

TEST(Times, RefusesANameThatIsNoZoneOfTheDatabase) {
  for (const char* name : {"Mars/Olympus_Mons", "", "Europe", "../zoneinfo/UTC", "/etc/localtime",
                           "Europe//Berlin", "./UTC"})
    EXPECT_FALSE(UseTimeZone(name)) << name;
  EXPECT_EQ(Shown(0), "1601-01-01T00:00:00.0000000Z");
  EXPECT_TRUE(UseTimeZone("LOCAL"));
  EXPECT_TRUE(UseTimeZone("UTC"));
}

}  // namespace
}  // namespace msgtool::evtx
