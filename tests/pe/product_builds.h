// The two built DLLs that the static checks read: the product (i686, PE32)
// and the 64-bit build that runs the tests under wine64. Their paths come
// from the build (MESSAGES_PRODUCT_DLL_X86, MESSAGES_PRODUCT_DLL_X64); when
// one is missing the checks are not run, or fail (product_main.cpp).
#pragma once

#include <cstdint>
#include <ostream>

#include "pe/pe_image.h"

namespace pe {

struct ProductBuild {
  const char* name;
  const char* path;
  std::uint16_t machine;
  std::uint16_t magic;
  std::uint32_t sysKind;   // of the type library: SYS_WIN32 1, SYS_WIN64 3
  std::uint64_t maxBytes;  // the file may not grow past this (docs/size.md)
};

// Size limits: the measured sizes (150 KB and 120 KB) with a little room.
// Most of the rest above the resources (66 KB) is the C++ exception run time
// the module's error handling needs (docs/size.md).
constexpr std::uint64_t kMaxBytesX86 = 152 * 1024;
constexpr std::uint64_t kMaxBytesX64 = 124 * 1024;

inline const ProductBuild kProductBuilds[] = {
    {"x86", MESSAGES_PRODUCT_DLL_X86, kMachineI386, kMagicPe32, 1, kMaxBytesX86},
    {"x64", MESSAGES_PRODUCT_DLL_X64, kMachineAmd64, kMagicPe32Plus, 3, kMaxBytesX64},
};

inline std::ostream& operator<<(std::ostream& out, const ProductBuild& build) {
  return out << build.name << " (" << build.path << ")";
}

}  // namespace pe
