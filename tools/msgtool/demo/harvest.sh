#!/bin/bash
# Shows msgtool harvest beside the platform: the registration of MODULE as
# `msgtool harvest` finds it from the file alone, then what `regsvr32 /s`
# writes under wine (`reg export` of the keys it creates), and the lines in
# which the two differ.
#
#   tools/msgtool/demo/harvest.sh MSGTOOL MODULE
#   MESSAGES_WINE   wine32 for the product (default), wine64 for the 64-bit build
#   DEMO_PREFIX     the wine prefix (default build/demo-prefix-MESSAGES_WINE)
set -euo pipefail
cd "$(dirname "$0")/../../.."
msgtool=$1
source_module=$2
export MESSAGES_WINE=${MESSAGES_WINE:-wine32}
export WINEPREFIX="${DEMO_PREFIX:-$PWD/build/demo-prefix-$MESSAGES_WINE}"
. scripts/wine-env.sh
install_dir="$WINEPREFIX/drive_c/Program Files/VTRA Agent"
module='C:\Program Files\VTRA Agent\Messages.dll'
# The module's AppID, from its one home.
app_id=$(sed -n 's/^#define MESSAGES_APP_ID "\(.*\)"$/\1/p' resources/registered_names.h)
# The keys registration creates (below their parents, which exist anyway).
keys=(
  'HKEY_CLASSES_ROOT\AppID\Messages.DLL'
  "HKEY_CLASSES_ROOT\\AppID\\$app_id"
  "HKEY_CLASSES_ROOT\\TypeLib\\$app_id"
  'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Eventlog\VTRA'
)
work=$(mktemp -d)
export WINEPREFIX MESSAGES_WINE
# The project's one wine start-up (below), taken down on exit.
stop_wine() { scripts/wine-stop.sh >/dev/null; rm -rf "$work"; }
trap stop_wine EXIT

# A .reg file as UTF-8 text, without its header and line-end carriage returns.
text() { iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r' | tail -n +2; }
# Only the blocks of the keys above and the keys below them.
blocks() {
  awk -v list="$(printf '%s\n' "${keys[@]}")" '
    BEGIN { n = split(list, k, "\n") }
    /^\[/ { keep = 0; for (i = 1; i <= n; i++) if (index($0, "[" k[i]) == 1) keep = 1 }
    keep && NF'
}

section() { printf '\n==== %s\n\n' "$1"; }

section "msgtool harvest $(basename "$source_module") --install-path '$module'"
"$msgtool" harvest "$source_module" --install-path "$module" --output "$work/harvest.reg"
text "$work/harvest.reg"

section "What regsvr32 /s writes (reg export of the keys it creates)"
scripts/wine-start.sh >/dev/null
mkdir -p "$install_dir"
cp "$source_module" "$install_dir/Messages.dll"
"${WINE[@]}" regsvr32 /u /s "$module" >/dev/null 2>&1 || true
"${WINE[@]}" regsvr32 /s "$module" </dev/null >/dev/null 2>&1
for i in "${!keys[@]}"; do
  "${WINE[@]}" reg export "${keys[$i]}" "Z:${work//\//\\}\\export$i.reg" /y </dev/null >/dev/null 2>&1
  text "$work/export$i.reg"
done | tee "$work/exported.txt" | blocks
"${WINE[@]}" regsvr32 /u /s "$module" </dev/null >/dev/null 2>&1

section "Where they differ"
text "$work/harvest.reg" | blocks >"$work/harvested.txt"
blocks <"$work/exported.txt" >"$work/exported-blocks.txt"
if diff -U1 --label "msgtool harvest" --label "regsvr32 under wine" "$work/harvested.txt" \
  "$work/exported-blocks.txt"; then
  echo "nowhere"
else
  echo
  echo "FLAGS: harvest writes the library's own flags (none), as the platform documents the"
  echo "entry; wine's loader adds LIBFLAG_FHASDISKIMAGE (8) to every library read from a file."
fi
