#!/bin/bash
# Main command: installs what is missing, builds the product (32-bit) and the
# 64-bit build, and leaves them at dist/x86/Messages.dll and dist/x64/Messages.dll,
# and msgtool (the catalog off Windows) at dist/bin/msgtool.
# Then shows the module as its users see it: the 64-bit build is registered
# with regsvr32 in a private wine64 prefix (build/demo-prefix), the registry
# it wrote is printed, a few catalog messages are rendered from the message
# file the event sources name, and it is unregistered again.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
done
cmake --build --preset win32 --target Messages
cmake --build --preset win64 --target Messages messages_demo
mkdir -p dist/x86 dist/x64
cp build/win32/Messages.dll dist/x86/Messages.dll
cp build/win64/Messages.dll dist/x64/Messages.dll
echo "run: product at dist/x86/Messages.dll, 64-bit build at dist/x64/Messages.dll"
cmake --preset tool >/dev/null
cmake --build --preset tool
cmake --install build/tool --component msgtool --prefix dist >/dev/null
echo "run: msgtool at dist/bin/msgtool"

# The module as its users see it (wine64, private prefix build/demo-prefix).
tools/demo/demo.sh build/win64 dist/x64/Messages.dll

# msgtool on the product, off Windows: list, show, render, and the release
# check against the 3.0.33.0 catalog.
echo
tools/msgtool/demo.sh dist/bin/msgtool dist/x86/Messages.dll resources/catalog-3.0.33.0.json
