#!/bin/bash
# Test command: installs what is missing, builds all three presets and runs
# every test layer. Exits 0 only when everything passes.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

echo "== format: the layout of the C++ files"
./scripts/check-format.sh

# The product first: host tests read it. msgtool as users run it (the tool
# preset) before the wine tests, which compare it with the platform.
for preset in win32 win64 host tool; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== tests: host (emulated platform, sanitizers; static checks of both modules)"
# The modules are built above: a missing one fails the static checks.
MESSAGES_REQUIRE_PRODUCT_DLLS=1 ctest --preset host -j "$(nproc)"

echo "== tests: win64 (wine64, real platform)"
ctest --preset win64 -j "$(nproc)"

echo "== tests: win32 (the product under the 32-bit runtime, real platform)"
ctest --preset win32 -j "$(nproc)"

echo "== reproducible build: the commit built twice, in two directories"
./scripts/check-reproducible.sh
