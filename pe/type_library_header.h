// The header of a type library in the platform's "MSFT" format (the format
// the IDL compiler writes and LoadTypeLib reads): what the library's
// registration needs (identifier, version, locale, system kind, flags, help
// string) and what the static checks of the built modules compare (name,
// the compiler's locale, help contexts, type and import counts). Every offset
// is bounds-checked against the bytes and the segment it points into, since
// the bytes come from a file the caller does not control.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "platform/types.h"

namespace pe {

// A malformed or truncated type library: what() says what is wrong.
class TypeLibraryError : public FormatError {
 public:
  using FormatError::FormatError;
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
  // The library's name (8-bit text), when it has one.
  std::optional<std::string> name;
  // The locale the IDL compiler ran in (the header's first locale field).
  platform::LCID compilerLocale = 0;
  bool hasHelpFile = false;
  std::uint32_t helpContext = 0;
  std::uint32_t helpStringContext = 0;
  std::uint32_t typeCount = 0;
  std::uint32_t importCount = 0;
  // Bytes of the segment of imported type library files.
  std::uint32_t importFilesLength = 0;
};

// Reads the header of `bytes`; raises TypeLibraryError.
TypeLibraryHeader ReadTypeLibraryHeader(const std::vector<std::uint8_t>& bytes);

}  // namespace pe
