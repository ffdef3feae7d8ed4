// Entry of the static checks, which read the built DLLs. A host-only build
// has none: the checks are then reported as not run (exit code 77, the tests'
// SKIP_RETURN_CODE), unless MESSAGES_REQUIRE_PRODUCT_DLLS is set, as ./test.sh
// sets it after building them: then a missing DLL fails the checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tests/pe/product_builds.h"

namespace {
constexpr int kNotRun = 77;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool missing = false;
  for (const pe::ProductBuild& build : pe::kProductBuilds) {
    if (!std::filesystem::exists(build.path)) {
      std::cerr << "not built: " << build << "\n";
      missing = true;
    }
  }
  if (missing && std::getenv("MESSAGES_REQUIRE_PRODUCT_DLLS") == nullptr) {
    std::cerr << "static checks not run: build the win32 and win64 presets first\n";
    return kNotRun;
  }
  return RUN_ALL_TESTS();
}
