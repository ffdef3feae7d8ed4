// The messages of the checked view (byte_view.h): offsets in hex, the
// length and size of a read that does not fit.
#include "pe/byte_view.h"

#include <cstdio>

namespace pe {

std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

std::string OutOfBounds(std::size_t offset, std::size_t length, std::size_t size,
                        const char* what) {
  if (what) return std::string(what) + " lies beyond its " + std::to_string(size) + " bytes";
  return "read of " + std::to_string(length) + " bytes at offset " + Hex(offset) +
         " runs past the end of its " + std::to_string(size) + " bytes";
}

}  // namespace pe
