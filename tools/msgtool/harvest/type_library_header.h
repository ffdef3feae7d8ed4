// The header fields of a type library in the platform's "MSFT" format (the
// format the IDL compiler writes and LoadTypeLib reads) that the library's
// registration needs: identifier, version, locale, system kind, flags and
// help string. Only these fields are read; every offset is bounds-checked
// against the bytes and the segment it points into, since the bytes come
// from a file the caller does not control.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/types.h"

namespace msgtool::harvest {

// A malformed or truncated type library: what() says what is wrong.
class TypeLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TypeLibraryHeader {
  platform::GUID id{};
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  // The library's declared locale (the header's second locale field; the
  // first is the locale the compiler ran in).
  platform::LCID locale = 0;
  platform::SYSKIND systemKind = platform::SYS_WIN32;
  // The library's own flags (LIBFLAG_*), as declared.
  std::uint16_t flags = 0;
  // The help string's 8-bit text, when the library has one.
  std::optional<std::string> helpString;
};

// Reads the header of `bytes`; raises TypeLibraryError.
TypeLibraryHeader ReadTypeLibraryHeader(const std::vector<std::uint8_t>& bytes);

}  // namespace msgtool::harvest
