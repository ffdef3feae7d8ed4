// libFuzzer target over the reader of type library headers, which msgtool
// harvest applies to the TYPELIB resource of a module file it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pe/type_library_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    pe::ReadTypeLibraryHeader(bytes);
  } catch (const pe::TypeLibraryError&) {
  }
  return 0;
}
