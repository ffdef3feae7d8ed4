#!/bin/bash
# Main command: installs what is missing, builds the product (32-bit) and the
# 64-bit build, and leaves them at dist/x86/Messages.dll and dist/x64/Messages.dll.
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

# The module as its users see it (wine64, private prefix build/demo-prefix).
tools/demo/demo.sh build/win64 dist/x64/Messages.dll
