#!/bin/bash
# The proof of msgtool harvest on the real platform (wine), for one build:
#   1. `reg import` of the harvested .reg gives the registry that
#      `regsvr32 /s` of the same module from the same install path gives,
#      key by key, value by value, type by type, byte by byte;
#   2. after `regsvr32 /s`, `reg import` of the harvested `--remove --alone`
#      file gives the registry that `regsvr32 /u /s` gives; that of the
#      `--remove` file gives it but for the type library's shared keys,
#      which it keeps for the other build (this build's entry goes).
# (Both builds in one prefix: tests/installer/msi_proof.sh.)
# The install path holds blanks and an apostrophe.
#
# Usage: harvest_proof.sh MSGTOOL MODULE SNAPSHOT WORKDIR
#   MSGTOOL   the host's msgtool
#   MODULE    the Messages.dll of the build under test
#   SNAPSHOT  registry_snapshot.exe of the same build: writes the subtrees
#             registration touches (HKCR\AppID, HKCR\TypeLib, the event logs)
#   WORKDIR   scratch directory; its wine prefix is a fresh one for each run
#             (a copy of one booted once beside it: proof_lib.sh)
# MESSAGES_WINE picks the runtime (wine64, or wine32 for the product).
#
# One fresh prefix serves both comparisons. The state regsvr32 starts from
# is snapshotted first; before the harvested .reg is imported, exactly the
# keys that regsvr32 /u /s left behind are deleted, and the snapshot must
# equal the first one again, so the import starts from the same registry as
# regsvr32 did.
set -euo pipefail
msgtool=$1 module=$2 snapshot=$3 work=$4
scripts=$(cd "$(dirname "$0")/../../../scripts" && pwd)
# The module's AppID, from its one home.
app_id=$(sed -n 's/^#define MESSAGES_APP_ID "\(.*\)"$/\1/p' "$scripts/../resources/registered_names.h")

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
. "$scripts/wine-env.sh"
. "$(dirname "$0")/proof_lib.sh"
trap '"$scripts/wine-stop.sh" >/dev/null' EXIT
fresh_prefix

install_dir="$WINEPREFIX/drive_c/Program Files/VTRA Agent's"
install_path="C:\\Program Files\\VTRA Agent's\\Messages.dll"
mkdir -p "$install_dir"
cp "$module" "$install_dir/Messages.dll"

"$msgtool" harvest "$module" --install-path "$install_path" --output "$work/harvest.reg"
"$msgtool" harvest "$module" --install-path "$install_path" --remove --alone --output "$work/remove.reg"
"$msgtool" harvest "$module" --install-path "$install_path" --remove --output "$work/remove-entry.reg"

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
  "after regsvr32 /s, reg import of the --remove --alone file = regsvr32 /u /s ($(iconv -f UTF-16 -t UTF-8 "$work/remove.reg" | grep -c '^\[-') keys deleted)"
run regsvr32 /s "$install_path"
run reg import "$(winpath "$work/remove-entry.reg")"
snap removed-entry.txt
if grep -qF "[HKEY_CLASSES_ROOT\\TypeLib\\$app_id\\1.0\\0\\win" "$work/removed-entry.txt"; then
  echo "FAILED: the --remove file leaves this build's type library entry" >&2
  exit 1
fi
run reg delete "HKCR\\TypeLib\\$app_id" /f
snap removed-entry-and-library.txt
same unregistered.txt removed-entry-and-library.txt \
  "after regsvr32 /s, reg import of the --remove file = regsvr32 /u /s but for the type library's shared keys"

# Back to the fresh registry: delete the keys regsvr32 /u /s left behind.
back_to fresh.txt unregistered.txt
snap cleaned.txt
same fresh.txt cleaned.txt "the registry is the fresh one again"

run reg import "$(winpath "$work/harvest.reg")"
snap imported.txt
documented_flags registered.txt registered-documented.txt
same registered-documented.txt imported.txt \
  "reg import of the harvested .reg = regsvr32 /s ($(grep -c '^\[' "$work/imported.txt") keys), but for the named FLAGS difference"
