// Status helpers of the engine: the platform's last error and registry codes
// as HRESULTs, the exception that carries an allocation failure to the place
// that turns it back into a status, and the outcome of a bounds-checked copy.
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

// HRESULT of the platform's last error. Called after a platform call has
// failed, so a last error of 0 (the call failed without saying why) gives
// E_FAIL rather than success; negative values pass unchanged.
HRESULT StatusFromLastError();

// The one place where the engine turns a Win32 code from the registry layer
// into an HRESULT: 0 stays 0, a positive code becomes 0x8007xxxx.
inline HRESULT StatusFromWin32(platform::LONG code) { return platform::HRESULT_FROM_WIN32(code); }

// Error numbers of the bounds-checked copies below.
constexpr int kCrtOk = 0;
constexpr int kCrtENOMEM = 12;
constexpr int kCrtEINVAL = 22;
constexpr int kCrtERANGE = 34;
constexpr int kCrtSTRUNCATE = 80;

// Maps the error number of a bounds-checked copy: 0 and STRUNCATE return
// normally; ENOMEM raises CStatusException(E_OUTOFMEMORY); EINVAL and ERANGE
// raise E_INVALIDARG; anything else raises E_FAIL.
void CheckCrtResult(int error);

// Bounds-checked copy of `count` units into a destination of `capacity`
// units (no terminator added). EINVAL for null pointers, ERANGE (and the
// destination's first unit zeroed) when count exceeds capacity.
int CopyUnitsChecked(char16_t* destination, std::size_t capacity, const char16_t* source,
                     std::size_t count);

// Bounds-checked copy of a zero-terminated text into `capacity` units with
// its terminator. When the text does not fit it is cut to capacity - 1 units
// and STRUNCATE is returned. EINVAL for null pointers or zero capacity.
int CopyStringTruncating(char16_t* destination, std::size_t capacity, const char16_t* source);

}  // namespace messages
