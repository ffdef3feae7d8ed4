#!/bin/bash
# Shows Messages.dll as its users see it, under wine in a private prefix:
# registers the module with regsvr32, prints what registration wrote, renders
# a few catalog messages of each severity from the message file the event
# sources name, unregisters it and prints what is left.
#
#   tools/demo/demo.sh BUILD_DIR MODULE
#     BUILD_DIR      a build tree of the module's bitness holding
#                    tools/messages_demo.exe
#     MODULE         the Messages.dll to install
#   MESSAGES_WINE    wine32 for the product (a 32-bit system: 32-bit wine
#                    under qemu-i386), wine64 (default) for the 64-bit build
#   DEMO_PREFIX      the wine prefix (default build/demo-prefix-MESSAGES_WINE)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=$1
source_module=$2
export WINEPREFIX="${DEMO_PREFIX:-$PWD/build/demo-prefix-${MESSAGES_WINE:-wine64}}"
. scripts/wine-env.sh
demo="$build_dir/tools/messages_demo.exe"
install_dir="$WINEPREFIX/drive_c/Program Files/VTRA Agent"
module='C:\Program Files\VTRA Agent\Messages.dll'

# Wine's own diagnostics are not part of the output.
wine() {
  "${WINE[@]}" "$@" 2> >(grep -v -e 'fixme:' -e '^wine: ' >&2)
}
export WINEPREFIX MESSAGES_WINE

# The project's one wine start-up: server and prefix up, taken down on exit.
stop_wine() { scripts/wine-stop.sh >/dev/null; }
trap stop_wine EXIT
scripts/wine-start.sh >/dev/null
mkdir -p "$install_dir"
cp "$source_module" "$install_dir/Messages.dll"
# A registration left by an interrupted run is taken away first.
"${WINE[@]}" regsvr32 /u /s "$module" >/dev/null 2>&1 || true

section() { printf '\n==== %s\n\n' "$1"; }

section "regsvr32 /s \"$module\""
wine regsvr32 /s "$module"
echo "registered (exit code 0)"

section "What registration wrote"
wine "$demo" registered

section "Events as an event viewer shows them, with the text from the sources' message file"
wine "$demo" events

section "regsvr32 /u /s \"$module\""
wine regsvr32 /u /s "$module"
echo "unregistered (exit code 0)"

section "What is left"
wine "$demo" left
echo
