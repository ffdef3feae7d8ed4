// The bytes of a log read through a stdio stream, for the reader's test
// tools (msgtool itself reads logs through its file layer, cli/files.h).
#pragma once

#include <cstdio>

#include "tools/msgtool/evtx/evtx.h"

namespace msgtool::evtx {

inline ReadBytes StdioBytes(std::FILE* file) {
  return [file](std::uint8_t* buffer, std::size_t size) -> std::optional<std::size_t> {
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (got == 0 && std::ferror(file)) return std::nullopt;
    return got;
  };
}

}  // namespace msgtool::evtx
