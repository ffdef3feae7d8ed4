#!/bin/bash
# Main command: installs what is missing, builds the product (32-bit) and the
# 64-bit build, and leaves them at dist/x86/Messages.dll and dist/x64/Messages.dll.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target Messages
done
mkdir -p dist/x86 dist/x64
cp build/win32/Messages.dll dist/x86/Messages.dll
cp build/win64/Messages.dll dist/x64/Messages.dll
echo "run: product at dist/x86/Messages.dll, 64-bit build at dist/x64/Messages.dll"
