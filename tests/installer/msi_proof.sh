#!/bin/bash
# The module installed by the platform's installer engine (msiexec), from
# packages built on Linux with wixl and msibuild, against regsvr32, in one
# fresh wine prefix:
#   A. self-registration: a package whose one file carries a SelfReg row
#      (wixl writes no SelfReg table: msibuild adds it and the
#      SelfRegModules/SelfUnregModules actions). Installed, the registry is
#      regsvr32 /s's; removed, it is regsvr32 /u /s's, and the file is gone.
#   B. registration as data: the package built from `msgtool harvest
#      --format wxs3`. The same, but for the named FLAGS difference and the
#      log key (below).
#   S. side by side (OTHER given: the 64-bit build, on a WoW64 prefix): with
#      both builds registered, removing the 32-bit one by regsvr32 /u /s, by
#      `reg import` of its `msgtool harvest --remove` file, and by removing
#      its package (both builds installed by their packages) gives the same
#      registry: the 64-bit build's type library registration stays.
# The install folder's name holds a blank and an apostrophe.
#
# Usage: msi_proof.sh MSGTOOL MODULE SNAPSHOT WORKDIR [OTHER]
#   MODULE    Messages.dll of the build under test (its bitness picks the
#             package's)
#   SNAPSHOT  registry_snapshot.exe of the same build
#   WORKDIR   scratch directory; its wine prefix is a fresh one for each run
#             (a copy of one booted once beside it: proof_lib.sh)
#   OTHER     the 64-bit Messages.dll, for the side-by-side case
# MESSAGES_WINE picks the runtime (wine64, wine32 or wow64).
set -euo pipefail
msgtool=$1 module=$2 snapshot=$3 work=$4 other=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)
app_id=$(sed -n 's/^#define MESSAGES_APP_ID "\(.*\)"$/\1/p' "$scripts/../resources/registered_names.h")

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
. "$scripts/wine-env.sh"
. "$here/../msgtool/harvest/proof_lib.sh"
trap '"$scripts/wine-stop.sh" >/dev/null' EXIT
fresh_prefix

folder="VTRA Agent's"
# bits MODULE: 32 or 64, from the PE header's machine field.
bits() { case $(od -An -tx1 -j "$(($(od -An -tu4 -j60 -N4 "$1") + 4))" -N2 "$1" | tr -d ' ') in
  4c01) echo 32 ;; 6486) echo 64 ;; *) echo "not a PE image: $1" >&2; exit 1 ;; esac; }
# program_files BITS: where a package of that bitness installs on this system.
program_files() {
  if [ "$1" = 32 ] && [ "$MESSAGES_WINE" = wow64 ]; then echo "Program Files (x86)"; else echo "Program Files"; fi
}

# package NAME MODULE ROAD: builds $work/NAME.msi that installs MODULE in the
# folder; ROAD selfreg or data.
package() {
  local name=$1 dll=$2 road=$3 b arch win64 folder_id
  b=$(bits "$dll")
  if [ "$b" = 64 ]; then arch=x64 win64=yes folder_id=ProgramFiles64Folder
  else arch=x86 win64=no folder_id=ProgramFilesFolder; fi
  local dir="$work/$name"
  mkdir -p "$dir"
  cp "$dll" "$dir/Messages.dll"
  cat >"$dir/product.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="VTRA Agent Messages $name" Language="1033" Version="3.0.33.0"
           Manufacturer="VTRA" UpgradeCode="$( [ "$b" = 64 ] && echo 5B0E9C1A-7F3D-4E2B-9A61-0C8D2E4F6A64 || echo 5B0E9C1A-7F3D-4E2B-9A61-0C8D2E4F6A32)">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="$folder_id">
        <Directory Id="INSTALLFOLDER" Name="$folder">
          <Component Id="Messages.dll" Guid="*" Win64="$win64">
            <File Id="Messages.dll" Name="Messages.dll" Source="Messages.dll" KeyPath="yes" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Messages" Level="1">
      <ComponentRef Id="Messages.dll" />
$( [ "$road" = data ] && echo '      <ComponentGroupRef Id="Messages.dll.Registration" />')
    </Feature>
  </Product>
</Wix>
WXS
  local sources=(product.wxs)
  if [ "$road" = data ]; then
    "$msgtool" harvest "$dll" --format wxs3 --output "$dir/registration.wxs" \
      --install-path "C:\\$(program_files "$b")\\$folder\\Messages.dll"
    sources+=(registration.wxs)
  fi
  (cd "$dir" && wixl -a "$arch" -o "$work/$name.msi" "${sources[@]}" 2>"$dir/wixl.err") || {
    cat "$dir/wixl.err" >&2; exit 1; }
  if [ "$road" = selfreg ]; then
    msibuild "$work/$name.msi" -q "CREATE TABLE \`SelfReg\` (\`File_\` CHAR(72) NOT NULL, \`Cost\` SHORT PRIMARY KEY \`File_\`)" \
      -q "INSERT INTO \`SelfReg\` (\`File_\`, \`Cost\`) VALUES ('Messages.dll', 0)" \
      -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SelfUnregModules', 2200)" \
      -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SelfRegModules', 6500)"
  fi
}
installed_file() { echo "$WINEPREFIX/drive_c/$(program_files "$(bits "$1")")/$folder/Messages.dll"; }
install_path() { echo "C:\\$(program_files "$(bits "$1")")\\$folder\\Messages.dll"; }
msi() { run msiexec "$1" "$(winpath "$work/$2.msi")" /qn; }

snap fresh.txt

# regsvr32 from the folder the packages install to.
target=$(installed_file "$module")
mkdir -p "$(dirname "$target")"
cp "$module" "$target"
run regsvr32 /s "$(install_path "$module")"
snap registered.txt
run regsvr32 /u /s "$(install_path "$module")"
snap unregistered.txt
rm -f "$target"
back_to fresh.txt unregistered.txt
snap cleaned.txt
same fresh.txt cleaned.txt "the registry is the fresh one again"
documented_flags registered.txt registered-documented.txt

# Wine's msiexec deletes every key its removal leaves empty, and the log key
# with it, where regsvr32 /u /s keeps it: the second named difference.
log_key='[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Eventlog\VTRA]'
grep -xvF "$log_key" "$work/unregistered.txt" >"$work/unregistered-without-log.txt"

package selfreg "$module" selfreg
package data "$module" data
# The permanent component of what removal keeps carries a component id
# (the installer's validation refuses a permanent one without), the one the
# fragment names.
kept_id=$(msiinfo export "$work/data.msi" Component |
  awk -F'\t' '$1 == "Messages.dll.Registration.Kept" { print $2 }')
fragment_id=$(sed -n 's/.*Id="Messages.dll.Registration.Kept" Guid="\([^"]*\)".*/\1/p' \
  "$work/data/registration.wxs")
[[ $kept_id =~ ^\{[0-9A-F-]{36}\}$ && $kept_id == "$fragment_id" ]] || {
  echo "FAILED: the kept component's id in the package: '$kept_id', in the fragment: '$fragment_id'" >&2
  exit 1; }
echo "ok: the kept component carries its id $kept_id"
for road in selfreg data; do
  msi /i $road
  snap $road-installed.txt
  [ -f "$target" ] || { echo "FAILED: $road: the package installed no file" >&2; exit 1; }
  msi /x $road
  snap $road-removed.txt
  [ ! -e "$target" ] || { echo "FAILED: $road: the file stays after removal" >&2; exit 1; }
  echo "ok: $road: the file is installed and removed again"
  if [ $road = selfreg ]; then
    same registered.txt $road-installed.txt "self-registering package installed = regsvr32 /s"
    same unregistered.txt $road-removed.txt "self-registering package removed = regsvr32 /u /s"
  else
    same registered-documented.txt $road-installed.txt \
      "package of the wxs3 fragment installed = regsvr32 /s, but for the named FLAGS difference"
    same unregistered-without-log.txt $road-removed.txt \
      "package of the wxs3 fragment removed = regsvr32 /u /s, but for wine's msiexec deleting the empty log key"
  fi
  back_to fresh.txt $road-removed.txt
  snap cleaned.txt
  same fresh.txt cleaned.txt "the registry is the fresh one again"
done

[ -n "$other" ] || exit 0

# Side by side: the 32-bit build (MODULE) and the 64-bit one (OTHER).
other_target=$(installed_file "$other")
both() {
  mkdir -p "$(dirname "$target")" "$(dirname "$other_target")"
  cp "$module" "$target"
  cp "$other" "$other_target"
  run regsvr32 /s "$(install_path "$module")"
  run regsvr32 /s "$(install_path "$other")"
}
both
snap both.txt
run regsvr32 /u /s "$(install_path "$module")"
snap both-minus-32.txt
if ! grep -q '\\0\\win64\]$' "$work/both-minus-32.txt"; then
  echo "FAILED: regsvr32 /u /s of the 32-bit build took the 64-bit build's type library" >&2
  exit 1
fi
run regsvr32 /u /s "$(install_path "$other")"
snap after.txt
back_to fresh.txt after.txt

both
"$msgtool" harvest "$module" --install-path "$(install_path "$module")" --remove \
  --output "$work/remove-32.reg"
run reg import "$(winpath "$work/remove-32.reg")"
snap reg-minus-32.txt
same both-minus-32.txt reg-minus-32.txt \
  "both builds registered, reg import of the 32-bit build's --remove file = its regsvr32 /u /s"
run regsvr32 /u /s "$(install_path "$other")"
snap after.txt
rm -f "$target" "$other_target"
back_to fresh.txt after.txt
snap cleaned.txt
same fresh.txt cleaned.txt "the registry is the fresh one again"

package data-64 "$other" data
msi /i data
msi /i data-64
snap packages-both.txt
documented_flags both.txt both-documented.txt
same both-documented.txt packages-both.txt \
  "both packages of wxs3 fragments installed = regsvr32 /s of both, but for the named FLAGS difference"
msi /x data
snap packages-minus-32.txt
[ ! -e "$target" ] && [ -f "$other_target" ] || { echo "FAILED: the files after removing the 32-bit package" >&2; exit 1; }
documented_flags both-minus-32.txt both-minus-32-documented.txt
grep -xvF "$log_key" "$work/both-minus-32-documented.txt" >"$work/both-minus-32-without-log.txt"
same both-minus-32-without-log.txt packages-minus-32.txt \
  "both packages installed, removing the 32-bit one = its regsvr32 /u /s, but for the named FLAGS and log key differences"
