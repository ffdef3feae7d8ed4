// Status helpers of the engine: the platform's last error and registry codes
// as HRESULTs, the early return of a failure, the exception that carries an
// allocation failure to the place that turns it back into a status, and the
// outcome of a bounds-checked copy.
//
// Statuses are HRESULTs throughout the engine and the server; the platform's
// Win32 codes (LONG) appear only at the key holder (key_holder.h), whose
// callers turn them into HRESULTs with StatusFromWin32.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace messages {

using platform::HRESULT;

// Carries one HRESULT. Raised only by scratch-buffer allocation and by
// CheckCrtResult; caught where the allocation happens.
class CStatusException {
 public:
  explicit CStatusException(HRESULT status) : m_status(status) {}
  HRESULT Status() const { return m_status; }

 private:
  HRESULT m_status;
};

// Returns the status of `expression` from the calling function when it is a
// failure; a success goes on to the next statement.
#define RETURN_IF_FAILED(expression)                                           \
  do {                                                                         \
    const ::platform::HRESULT returnIfFailedStatus = (expression);             \
    if (::platform::FAILED(returnIfFailedStatus)) return returnIfFailedStatus; \
  } while (false)

// HRESULT of the platform's last error. Called after a platform call has
// failed, so a last error of 0 (the call failed without saying why) gives
// E_FAIL rather than success; negative values pass unchanged.
[[nodiscard]] HRESULT StatusFromLastError();

// The one place where the engine turns a Win32 code from the registry layer
// into an HRESULT: 0 stays 0, a positive code becomes 0x8007xxxx.
[[nodiscard]] inline HRESULT StatusFromWin32(platform::LONG code) {
  return platform::HRESULT_FROM_WIN32(code);
}

// Error numbers of the bounds-checked copies below.
constexpr int kCrtOk = 0;
constexpr int kCrtENOMEM = 12;
constexpr int kCrtEINVAL = 22;
constexpr int kCrtERANGE = 34;
constexpr int kCrtSTRUNCATE = 80;

// The status of a bounds-checked copy's error number: S_OK for 0 and
// STRUNCATE (a copy cut short as asked), E_OUTOFMEMORY for ENOMEM,
// E_INVALIDARG for EINVAL and ERANGE, E_FAIL for anything else. The engine's
// copies take their status from here.
[[nodiscard]] HRESULT CrtResultStatus(int error);

// The same mapping as an exception: returns normally for a success, raises
// CStatusException with the failure otherwise.
void CheckCrtResult(int error);

// Bounds-checked copy of `count` units into a destination of `capacity`
// units (no terminator added). EINVAL for null pointers, ERANGE (and the
// destination's first unit zeroed) when count exceeds capacity.
[[nodiscard]] int CopyUnitsChecked(char16_t* destination, std::size_t capacity,
                                   const char16_t* source, std::size_t count);

// Bounds-checked copy of a zero-terminated text into `capacity` units with
// its terminator. When the text does not fit it is cut to capacity - 1 units
// and STRUNCATE is returned. EINVAL for null pointers or zero capacity.
[[nodiscard]] int CopyStringTruncating(char16_t* destination, std::size_t capacity,
                                       const char16_t* source);

}  // namespace messages
