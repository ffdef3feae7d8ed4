// Status helpers: the last error as a status, the outcome of bounds-checked
// copies and the copies themselves. Runs on both backends.
#include "registrar/status.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace messages {
namespace {

using platform::HRESULT;

struct LastErrorCase {
  platform::DWORD lastError;
  HRESULT expected;
};

// Error codes get the Win32 facility and the failure bit, so 2 becomes 0x80070002. 0x0001000E
// keeps only its low half, 0x000E, and becomes 0x8007000E. Values that already have the top bit
// set pass through unchanged. Zero becomes E_FAIL.
TEST(StatusFromLastError, MapsTheLastError) {
  const LastErrorCase cases[] = {
      {2, static_cast<HRESULT>(0x80070002u)},
      {122, static_cast<HRESULT>(0x8007007Au)},
      {0x0001000E, static_cast<HRESULT>(0x8007000Eu)},   // only the low 16 bits are kept
      {0x80070005u, static_cast<HRESULT>(0x80070005u)},  // already a status: unchanged
      {0xC0000017u, static_cast<HRESULT>(0xC0000017u)},
      // A call that failed without leaving an error must not read as success.
      {0, platform::E_FAIL},
  };
  for (const LastErrorCase& c : cases) {
    // StatusFromLastError reads this thread's last error, so each case sets it first.
    platform::SetLastError(c.lastError);
    EXPECT_EQ(StatusFromLastError(), c.expected) << "last error " << c.lastError;
  }
}

// When raises is false, CheckCrtResult returns normally and the mapped status is 0.
struct CrtCase {
  int error;
  bool raises;
  HRESULT status;
};

// The same mapping as a status (CrtResultStatus) and as an exception
// (CheckCrtResult).
TEST(CheckCrtResult, ReturnsOrRaisesTheMappedStatus) {
  // Truncation counts as success. ERANGE and EINVAL both map to E_INVALIDARG, and every other
  // nonzero code, negative ones included, maps to E_FAIL.
  const CrtCase cases[] = {
      {kCrtOk, false, 0},
      {kCrtSTRUNCATE, false, 0},
      {kCrtENOMEM, true, platform::E_OUTOFMEMORY},
      {kCrtEINVAL, true, platform::E_INVALIDARG},
      {kCrtERANGE, true, platform::E_INVALIDARG},
      {1, true, platform::E_FAIL},
      {-1, true, platform::E_FAIL},
      {42, true, platform::E_FAIL},
  };
  for (const CrtCase& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(CrtResultStatus(c.error), c.status);
    if (!c.raises) {
      EXPECT_NO_THROW(CheckCrtResult(c.error));
      continue;
    }
    try {
      CheckCrtResult(c.error);
      ADD_FAILURE() << "no exception";
    } catch (const CStatusException& e) {
      EXPECT_EQ(e.Status(), c.status);
    }
  }
}

// The marker fills the destination, so units the copy did not write stay visible.
constexpr char16_t kMarker = 0xBEEF;

// A text with every unit of the literal, embedded zeros included.
template <std::size_t N>
std::u16string Units(const char16_t (&text)[N]) {
  // N - 1 drops only the literal's terminator and keeps any embedded zeros. For example,
  // u"\0\xBEEF\xBEEF\xBEEF" gives four units.
  return std::u16string(text, N - 1);
}

struct UnitsCase {
  const char* name;
  bool nullDestination;
  bool nullSource;
  std::size_t capacity;
  std::size_t count;
  int expected;
  std::u16string destinationAfter;  // all four units
};

TEST(CopyUnitsChecked, CopiesWithinCapacityOnly) {
  const std::u16string source = u"abcdef";
  // A count past a capacity of 4, or a null source, zeroes the first unit and leaves the rest
  // untouched. A null destination, a zero capacity, or a count of 0 writes nothing.
  const UnitsCase cases[] = {
      {"fits exactly", false, false, 4, 4, kCrtOk, Units(u"abcd")},
      {"shorter", false, false, 4, 2, kCrtOk, Units(u"ab\xBEEF\xBEEF")},
      {"nothing", false, false, 4, 0, kCrtOk, Units(u"\xBEEF\xBEEF\xBEEF\xBEEF")},
      {"too long", false, false, 4, 5, kCrtERANGE, Units(u"\0\xBEEF\xBEEF\xBEEF")},
      {"no room", false, false, 0, 1, kCrtERANGE, Units(u"\xBEEF\xBEEF\xBEEF\xBEEF")},
      {"null source", false, true, 4, 2, kCrtEINVAL, Units(u"\0\xBEEF\xBEEF\xBEEF")},
      {"null destination", true, false, 4, 2, kCrtEINVAL, Units(u"\xBEEF\xBEEF\xBEEF\xBEEF")},
  };
  for (const UnitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string destination(4, kMarker);
    // The destination is always four units, while capacity is passed separately and may claim
    // less.
    EXPECT_EQ(CopyUnitsChecked(c.nullDestination ? nullptr : destination.data(), c.capacity,
                               c.nullSource ? nullptr : source.c_str(), c.count),
              c.expected);
    EXPECT_EQ(destination, c.destinationAfter);
  }
}

struct StringCase {
  const char* name;
  const char16_t* source;
  std::size_t capacity;
  int expected;
  std::u16string destination;  // up to and including the terminator
};

TEST(CopyStringTruncating, CopiesOrCutsWithATerminator) {
  // With a capacity of 4, "abcdef" keeps three units plus a terminator and reports truncation. A
  // capacity of 1 holds only the terminator. A null source still writes a terminator and returns
  // EINVAL.
  const StringCase cases[] = {
      {"fits", u"abc", 4, kCrtOk, Units(u"abc\0")},
      {"room to spare", u"ab", 4, kCrtOk, Units(u"ab\0")},
      {"cut", u"abcdef", 4, kCrtSTRUNCATE, Units(u"abc\0")},
      {"only a terminator", u"abc", 1, kCrtSTRUNCATE, Units(u"\0")},
      {"empty", u"", 4, kCrtOk, Units(u"\0")},
      {"null source", nullptr, 4, kCrtEINVAL, Units(u"\0")},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string destination(4, kMarker);
    EXPECT_EQ(CopyStringTruncating(destination.data(), c.capacity, c.source), c.expected);
    // Only the units up to the terminator are compared. The units after it are not checked.
    EXPECT_EQ(destination.substr(0, c.destination.size()), c.destination);
  }
}

// A null destination or a capacity of 0 is refused with EINVAL, and the destination keeps all four
// markers.
TEST(CopyStringTruncating, RefusesNoDestinationOrNoRoom) {
  std::u16string destination(4, kMarker);
  EXPECT_EQ(CopyStringTruncating(nullptr, 4, u"abc"), kCrtEINVAL);
  EXPECT_EQ(CopyStringTruncating(destination.data(), 0, u"abc"), kCrtEINVAL);
  EXPECT_EQ(destination, std::u16string(4, kMarker));
}

}  // namespace
}  // namespace messages
