// Little-endian integers read from bytes, the one home of that decoding: the
// PE reader and the type library header reader read through a view that
// checks each read's bounds first (pe/byte_view.h), the event-log reader
// checks a record's bounds once and then reads many.
// The callers guarantee that the bytes read exist.
#pragma once

#include <cstdint>

namespace common {

inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

}  // namespace common
