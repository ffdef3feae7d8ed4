// The two built DLLs that the static checks read: the product (i686, PE32)
// and the 64-bit build that runs the tests under wine64. Their paths come
// from the build (MESSAGES_PRODUCT_DLL_X86, MESSAGES_PRODUCT_DLL_X64); a
// missing file fails the checks.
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
  std::uint32_t sysKind;  // of the type library: SYS_WIN32 1, SYS_WIN64 3
};

inline const ProductBuild kProductBuilds[] = {
    {"x86", MESSAGES_PRODUCT_DLL_X86, kMachineI386, kMagicPe32, 1},
    {"x64", MESSAGES_PRODUCT_DLL_X64, kMachineAmd64, kMagicPe32Plus, 3},
};

inline std::ostream& operator<<(std::ostream& out, const ProductBuild& build) {
  return out << build.name << " (" << build.path << ")";
}

}  // namespace pe
