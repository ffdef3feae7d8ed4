// The messages of the checked view (byte_view.h): the offset, length and
// size of a read that does not fit.
#include "pe/byte_view.h"

namespace pe {

std::string OutOfBounds(std::size_t offset, std::size_t length, std::size_t size,
                        const char* what) {
  if (what) return std::string(what) + " lies beyond its " + std::to_string(size) + " bytes";
  return "read of " + std::to_string(length) + " bytes at offset " + Hex(offset) +
         " runs past the end of its " + std::to_string(size) + " bytes";
}

}  // namespace pe
