// The CRC-32 of the event-log format's checksums (format_layout.h), taken
// from zlib: its crc32 is the same checksum (the reflected polynomial
// 0xEDB88320) and reads several words a step, three times the rate of a
// table-driven loop of eight bytes a step on a 64 KiB chunk.

#include <zlib.h>

#include "tools/msgtool/evtx/format_layout.h"

namespace msgtool::evtx::layout {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

}  // namespace msgtool::evtx::layout
