// Substitution values as text (values.h): integers in decimal and hex, real
// numbers, booleans, GUIDs, SIDs, and FILETIME and SYSTEMTIME values as ISO
// 8601 dates, each written as the platform's event API writes it.

#include "tools/msgtool/evtx/values.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/hex.h"
#include "tools/msgtool/evtx/file_time.h"
#include "tools/msgtool/evtx/format_layout.h"

namespace msgtool::evtx::detail {
namespace {

using namespace layout;

// HexInt values as the platform writes them: 0x and lower-case digits.
void AppendHex(std::uint64_t value, std::string& out) {
  common::AppendHex(out, value, common::HexCase::kLower);
}

}  // namespace

namespace {

// The first three groups are little-endian and so read with their bytes reversed, the last two as
// stored: bytes 00 01 … 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}.
void AppendGuid(const std::uint8_t* p, std::string& out) {
  auto hex = [&out](std::uint8_t b) {
    common::AppendHex(out, b, common::HexCase::kUpper, common::HexPrefix::kNone, 2);
  };
  out += '{';
  for (int i = 3; i >= 0; --i) hex(p[i]);
  out += '-';
  hex(p[5]);
  hex(p[4]);
  out += '-';
  hex(p[7]);
  hex(p[6]);
  out += '-';
  hex(p[8]);
  hex(p[9]);
  out += '-';
  for (int i = 10; i < 16; ++i) hex(p[i]);
  out += '}';
}

bool AppendSid(const std::uint8_t* p, std::size_t size, std::string& out) {
  // The layout is a revision byte, a sub-authority count, a 6-byte big-endian authority, then
  // count little-endian 32-bit sub-authorities; a count of 2 needs 16 bytes, and fewer return
  // false with nothing appended.
  if (size < 8 || size < 8 + 4 * std::size_t{p[1]}) return false;
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | p[i];
  out += "S-";
  AppendNumber(unsigned{p[0]}, out);
  out += '-';
  // An authority below 2^32 is written in decimal (S-1-5-…); a larger one is written in hex.
  if (authority >= (std::uint64_t{1} << 32)) {
    AppendHex(authority, out);
  } else {
    AppendNumber(authority, out);
  }
  for (std::size_t i = 0; i < p[1]; ++i) {
    out += '-';
    AppendNumber(Le32(p + 8 + 4 * i), out);
  }
  return true;
}

template <typename T>
void AppendReal(T value, std::string& out) {
  // NaN and the infinities use the platform's spellings; finite values go through std::to_chars,
  // which gives the shortest text that reads back to the same value.
  if (std::isnan(value)) {
    out += "-1.#IND";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-1.#INF" : "1.#INF";
  } else {
    AppendNumber(value, out);
  }
}

}  // namespace

std::size_t FixedSize(std::uint8_t type, std::size_t valueSize) {
  // Masking 0x80 off gives an array's element size from its type byte, so ForEachItem and
  // AppendScalarText share this table.
  switch (type & 0x7F) {
    case kInt8:
    case kUInt8:
      return 1;
    case kInt16:
    case kUInt16:
      return 2;
    case kInt32:
    case kUInt32:
    case kReal32:
    case kBool:
    case kHexInt32:
      return 4;
    case kInt64:
    case kUInt64:
    case kReal64:
    case kFileTime:
    case kHexInt64:
      return 8;
    case kGuid:
    case kSystemTime:
      return 16;
    case kSizeT:  // the writer's pointer size: 8 bytes when the size allows it
      // A SizeT's width is guessed from the total size: 24 bytes read as three 8-byte items, 12 as
      // three 4-byte items, 16 as two 8-byte items.
      return valueSize % 8 == 0 ? 8 : 4;
    default:
      return 0;
  }
}

bool SystemTimeToFileTime(const std::uint8_t* p, std::uint64_t& fileTime) {
  // The day of week at offset 4 is skipped; the remaining fields are range-checked before any
  // arithmetic.
  const unsigned year = Le16(p), month = Le16(p + 2), day = Le16(p + 6), hour = Le16(p + 8),
                 minute = Le16(p + 10), second = Le16(p + 12), milli = Le16(p + 14);
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || milli > 999)
    return false;
  const std::uint64_t seconds =
      DaysFrom1601(year, month, day) * 86400 + hour * 3600u + minute * 60u + second;
  // FILETIME counts 100-ns ticks, so one millisecond is 10000 ticks.
  fileTime = seconds * kFileTimeTicksPerSecond + milli * 10000u;
  return true;
}

bool AppendScalarText(std::uint8_t type, const std::uint8_t* p, std::size_t size,
                      std::string& out) {
  // An empty value succeeds with no text before the size check; types with no fixed size need 0,
  // so any length passes the check.
  if (size == 0) return true;
  const std::size_t need = FixedSize(type, size);
  if (size < need) return false;
  // The switch is on the unmasked type, so a type with the array bit set falls to the default and
  // prints its bytes as hex.
  switch (type) {
    case kInt8:
      AppendNumber(static_cast<std::int8_t>(p[0]), out);
      return true;
    case kUInt8:
      AppendNumber(unsigned{p[0]}, out);
      return true;
    case kInt16:
      AppendNumber(static_cast<std::int16_t>(Le16(p)), out);
      return true;
    case kUInt16:
      AppendNumber(Le16(p), out);
      return true;
    case kInt32:
      AppendNumber(static_cast<std::int32_t>(Le32(p)), out);
      return true;
    case kUInt32:
      AppendNumber(Le32(p), out);
      return true;
    case kInt64:
      AppendNumber(static_cast<std::int64_t>(Le64(p)), out);
      return true;
    case kUInt64:
      AppendNumber(Le64(p), out);
      return true;
    case kReal32: {
      float f;
      const std::uint32_t bits = Le32(p);
      std::memcpy(&f, &bits, sizeof f);
      AppendReal(f, out);
      return true;
    }
    case kReal64: {
      double d;
      const std::uint64_t bits = Le64(p);
      std::memcpy(&d, &bits, sizeof d);
      AppendReal(d, out);
      return true;
    }
    case kBool:
      out += Le32(p) != 0 ? "true" : "false";
      return true;
    case kGuid:
      AppendGuid(p, out);
      return true;
    case kSizeT:
      // The width is the one FixedSize picked from this value's size.
      AppendHex(need == 8 ? Le64(p) : Le32(p), out);
      return true;
    case kFileTime:
      AppendFileTime(out, Le64(p));
      return true;
    case kSystemTime: {
      std::uint64_t fileTime;
      if (!SystemTimeToFileTime(p, fileTime)) return false;
      AppendFileTime(out, fileTime);
      return true;
    }
    case kSid:
      // Only the declared sub-authorities are printed; any bytes after them are ignored.
      return AppendSid(p, size, out);
    case kHexInt32:
      AppendHex(Le32(p), out);
      return true;
    case kHexInt64:
      AppendHex(Le64(p), out);
      return true;
    // Each byte is written as two upper-case hex digits with no prefix, e.g. 0A FF gives "0AFF".
    default:  // binary data, handles and anything unknown: hex digits
      for (std::size_t i = 0; i < size; ++i)
        common::AppendHex(out, p[i], common::HexCase::kUpper, common::HexPrefix::kNone, 2);
      return true;
  }
}

}  // namespace msgtool::evtx::detail
