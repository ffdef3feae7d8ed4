#!/bin/bash
# The proof of msgtool harvest on the real platform (wine), for one build:
#   1. `reg import` of the harvested .reg gives the registry that
#      `regsvr32 /s` of the same module from the same install path gives,
#      key by key, value by value, type by type, byte by byte;
#   2. after `regsvr32 /s`, `reg import` of the harvested --remove file gives
#      the registry that `regsvr32 /u /s` gives.
# The install path holds blanks and an apostrophe.
#
# Usage: harvest_proof.sh MSGTOOL MODULE SNAPSHOT WORKDIR
#   MSGTOOL   the host's msgtool
#   MODULE    the Messages.dll of the build under test
#   SNAPSHOT  registry_snapshot.exe of the same build: writes the subtrees
#             registration touches (HKCR\AppID, HKCR\TypeLib, the event logs)
#   WORKDIR   scratch directory; its wine prefix is made fresh for each run
# MESSAGES_WINE picks the runtime (wine64, or wine32 for the product).
#
# One fresh prefix serves both comparisons. The state regsvr32 starts from
# is snapshotted first; before the harvested .reg is imported, exactly the
# keys that regsvr32 /u /s left behind are deleted, and the snapshot must
# equal the first one again, so the import starts from the same registry as
# regsvr32 did.
set -euo pipefail
msgtool=$1 module=$2 snapshot=$3 work=$4
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
# The module's AppID, from its one home.
app_id=$(sed -n 's/^#define MESSAGES_APP_ID "\(.*\)"$/\1/p' "$scripts/../resources/registered_names.h")

# Known difference from wine, named here and nowhere else: wine's
# RegisterTypeLib writes its loader's flags under TypeLib\{id}\1.0\FLAGS,
# which add LIBFLAG_FHASDISKIMAGE (8) to the library's own flags (none);
# harvest writes the library's own flags, "0", as the platform documents the
# entry. The line of the snapshot that differs, as wine writes it and as
# harvest writes it:
flags_key="[HKEY_CLASSES_ROOT\\TypeLib\\$app_id\\1.0\\FLAGS]"
wine_flags='  "" type 1: 38 00 00 00'
harvest_flags='  "" type 1: 30 00 00 00'

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
. "$scripts/wine-env.sh"
trap '"$scripts/wine-stop.sh" >/dev/null' EXIT
"$scripts/wine-start.sh" >/dev/null

install_dir="$WINEPREFIX/drive_c/Program Files/VTRA Agent's"
install_path="C:\\Program Files\\VTRA Agent's\\Messages.dll"
mkdir -p "$install_dir"
cp "$module" "$install_dir/Messages.dll"

"$msgtool" harvest "$module" --install-path "$install_path" --output "$work/harvest.reg"
"$msgtool" harvest "$module" --install-path "$install_path" --remove --output "$work/remove.reg"

winpath() { echo "Z:${1//\//\\}"; }
run() {
  local status=0
  "${WINE[@]}" "$@" </dev/null >"$work/last.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED ($status): $*" >&2
    cat "$work/last.out" >&2
    exit 1
  fi
}
snap() { run "$(winpath "$snapshot")" "$(winpath "$work/$1")"; }
same() {  # same A B WHAT
  if ! diff -u "$work/$1" "$work/$2" >"$work/diff.out"; then
    echo "FAILED: $3" >&2
    cat "$work/diff.out" >&2
    exit 1
  fi
  echo "ok: $3"
}

snap fresh.txt
run regsvr32 /s "$install_path"
snap registered.txt
run regsvr32 /u /s "$install_path"
snap unregistered.txt
run regsvr32 /s "$install_path"
snap registered-again.txt
same registered.txt registered-again.txt "regsvr32 /s after regsvr32 /u /s writes the same registry"
run reg import "$(winpath "$work/remove.reg")"
snap removed.txt
same unregistered.txt removed.txt \
  "after regsvr32 /s, reg import of the --remove file = regsvr32 /u /s ($(iconv -f UTF-16 -t UTF-8 "$work/remove.reg" | grep -c '^\[-') keys deleted)"

# Back to the fresh registry: delete the keys regsvr32 /u /s left behind.
while IFS= read -r key; do
  key=${key#[}
  run reg delete "${key%]}" /f
done < <(comm -13 <(grep '^\[' "$work/fresh.txt" | sort) \
  <(grep '^\[' "$work/unregistered.txt" | sort) | sort -r)
snap cleaned.txt
same fresh.txt cleaned.txt "the registry is the fresh one again"

run reg import "$(winpath "$work/harvest.reg")"
snap imported.txt
if [ "$(grep -cxF "$wine_flags" <(grep -A1 -xF "$flags_key" "$work/registered.txt"))" != 1 ]; then
  echo "FAILED: wine no longer writes FLAGS as '8': update the named difference" >&2
  grep -A1 -xF "$flags_key" "$work/registered.txt" >&2 || true
  exit 1
fi
key=$flags_key wine=$wine_flags ours=$harvest_flags awk '
  after_key && $0 == ENVIRON["wine"] { print ENVIRON["ours"]; after_key = 0; next }
  { after_key = ($0 == ENVIRON["key"]); print }' "$work/registered.txt" >"$work/registered-documented.txt"
same registered-documented.txt imported.txt \
  "reg import of the harvested .reg = regsvr32 /s ($(grep -c '^\[' "$work/imported.txt") keys), but for the named FLAGS difference"
