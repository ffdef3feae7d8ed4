#!/bin/bash
# Main command: installs what is missing, builds the product (32-bit) and the
# 64-bit build, and leaves them at dist/x86/Messages.dll and dist/x64/Messages.dll,
# and msgtool (the catalog and the registration off Windows) at dist/bin/msgtool,
# with its Debian package dist/msgtool_<version>_amd64.deb.
# Then shows the module as its users see it: the product is registered with
# regsvr32 on a 32-bit system (32-bit wine under qemu-i386, private prefix
# build/demo-prefix-wine32), the registry it wrote is printed, a few catalog
# messages are rendered from the message file the event sources name, and it
# is unregistered again; then the same for the 64-bit build under wine64
# (build/demo-prefix-wine64). Then msgtool on the product and on a log of
# the agent's events (msgtool evtx), and last the
# product's registration harvested from the file alone by msgtool harvest,
# beside what regsvr32 wrote.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target Messages messages_demo
done
mkdir -p dist/x86 dist/x64
cp build/win32/Messages.dll dist/x86/Messages.dll
cp build/win64/Messages.dll dist/x64/Messages.dll
echo "run: product at dist/x86/Messages.dll, 64-bit build at dist/x64/Messages.dll"
cmake --preset tool >/dev/null
cmake --build --preset tool
cmake --install build/tool --component msgtool --prefix dist >/dev/null
echo "run: msgtool at dist/bin/msgtool"
# The Debian package of msgtool (its program, manual page and completion).
rm -rf build/tool/package
cpack --config build/tool/CPackConfig.cmake -B build/tool/package >/dev/null
cp build/tool/package/msgtool_*_amd64.deb dist/
echo "run: msgtool's Debian package at dist/$(basename build/tool/package/msgtool_*_amd64.deb)"

banner() { printf '\n######## %s\n' "$1"; }

banner "The product, dist/x86/Messages.dll, on a 32-bit system (32-bit wine under qemu-i386)"
MESSAGES_WINE=wine32 tools/demo/demo.sh build/win32 dist/x86/Messages.dll

banner "The 64-bit build, dist/x64/Messages.dll, under wine64"
MESSAGES_WINE=wine64 tools/demo/demo.sh build/win64 dist/x64/Messages.dll

# msgtool on the product, off Windows: list, show, render, and the release
# check against the 3.0.33.0 catalog.
echo
tools/msgtool/demo/catalog.sh dist/bin/msgtool dist/x86/Messages.dll resources/catalog-3.0.33.0.json

banner "msgtool evtx: a log of the agent's events read off Windows, each event with its text"
tools/msgtool/demo/evtx.sh dist/bin/msgtool build/tool/tools/msgtool/evtx/evtx_write dist/x86/Messages.dll

banner "The product's registration as data: msgtool harvest of dist/x86/Messages.dll beside what regsvr32 wrote"
MESSAGES_WINE=wine32 tools/msgtool/demo/harvest.sh dist/bin/msgtool dist/x86/Messages.dll
