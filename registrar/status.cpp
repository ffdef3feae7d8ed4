// Status helpers of the engine.
#include "registrar/status.h"

#include <cstring>

#include "platform/platform.h"

namespace messages {

HRESULT StatusFromLastError() {
  const HRESULT status =
      platform::HRESULT_FROM_WIN32(static_cast<platform::LONG>(platform::GetLastError()));
  // Only called after a platform call has failed: a failure that left no
  // error behind must not read as success.
  return status == platform::S_OK ? platform::E_FAIL : status;
}

namespace {

struct CrtOutcome {
  int error;
  HRESULT status;
};

// Linear lookup table from bounds-checked copy error numbers to statuses; a truncated copy counts
// as success, and any number not listed falls through to E_FAIL.
constexpr CrtOutcome kCrtOutcomes[] = {
    {kCrtOk, platform::S_OK},
    {kCrtSTRUNCATE, platform::S_OK},
    {kCrtENOMEM, platform::E_OUTOFMEMORY},
    {kCrtEINVAL, platform::E_INVALIDARG},
    {kCrtERANGE, platform::E_INVALIDARG},
};

}  // namespace

HRESULT CrtResultStatus(int error) {
  for (const CrtOutcome& outcome : kCrtOutcomes) {
    if (outcome.error == error) return outcome.status;
  }
  return platform::E_FAIL;
}

void CheckCrtResult(int error) {
  const HRESULT status = CrtResultStatus(error);
  // STRUNCATE maps to S_OK, so a truncated copy returns normally here rather than raising.
  if (platform::FAILED(status)) throw CStatusException(status);
}

int CopyUnitsChecked(char16_t* destination, std::size_t capacity, const char16_t* source,
                     std::size_t count) {
  if (destination == nullptr) return kCrtEINVAL;
  if (source == nullptr) {
    if (capacity != 0) destination[0] = u'\0';
    return kCrtEINVAL;
  }
  if (count > capacity) {
    // The check happens before any copy, so an oversized count writes nothing but the zeroed first
    // unit, and nothing at all when capacity is zero.
    if (capacity != 0) destination[0] = u'\0';
    return kCrtERANGE;
  }
  // memmove lets source and destination overlap; no terminator is written.
  if (count != 0) std::memmove(destination, source, count * sizeof(char16_t));
  return kCrtOk;
}

int CopyStringTruncating(char16_t* destination, std::size_t capacity, const char16_t* source) {
  if (destination == nullptr || capacity == 0) return kCrtEINVAL;
  if (source == nullptr) {
    destination[0] = u'\0';
    return kCrtEINVAL;
  }
  std::size_t length = 0;
  // Stops at capacity - 1 units to leave room for the terminator: capacity 4 and source "abcdef"
  // copy "abc", then source[3] is 'd', giving STRUNCATE.
  while (length + 1 < capacity && source[length] != u'\0') {
    destination[length] = source[length];
    ++length;
  }
  destination[length] = u'\0';
  return source[length] == u'\0' ? kCrtOk : kCrtSTRUNCATE;
}

}  // namespace messages
