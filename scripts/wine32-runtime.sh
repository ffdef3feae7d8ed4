#!/bin/bash
# Brings up the 32-bit wine runtime in a private tree of the build folder
# (build/wine32-runtime, or $MESSAGES_WINE32_RUNTIME), without touching the
# system's package architectures or its wine64:
#
#   qemu-i386               the user-mode emulator that runs i386 code: the
#                           system's when it is 8.1 or later, else the one of
#                           the distribution's backports suite
#   root/                   Debian's wine32:i386 and libwine:i386 (the system
#                           wine64's version) with their i386 libraries,
#                           unpacked; its own ld.so.cache; zlib1.dll made a
#                           wine builtin, as libwine's post-install step does
#   root/usr/lib/wine/wine-preloader
#                           stand-in for the preloader Debian does not ship:
#                           wine re-executes every new 32-bit process through
#                           it, so each one runs under the emulator
#   root/usr/lib/wine/wine64, wineserver64 (wineserver links to it) and
#   root/usr/lib/x86_64-linux-gnu/wine
#                           copies of and a link to the host's 64-bit half:
#                           wine64 started from this tree finds the 32-bit
#                           half beside it, which a 64-bit prefix (WoW64)
#                           needs to run 32-bit programs
#
# Idempotent: a finished tree carries a stamp naming the versions and paths it
# was made for, and a second run only checks it. Fails with one line that says
# what is missing when the runtime cannot be had.
set -euo pipefail
cd "$(dirname "$0")/.."
runtime=${MESSAGES_WINE32_RUNTIME:-$PWD/build/wine32-runtime}
root=$runtime/root
stamp=$runtime/ready

fail() { echo "setup: 32-bit runtime: $*" >&2; exit 1; }

wine_version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || fail "wine64 is not installed"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "cannot tell the distribution's code name from /etc/os-release"
want="wine $wine_version; $codename; $runtime"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -x "$runtime/qemu-i386" ]; then
  echo "setup: 32-bit runtime ready ($runtime)"
  exit 0
fi

# qemu-user 8.1 or later: earlier versions ignore MAP_FIXED_NOREPLACE, and wine
# then spends about a minute of CPU reserving its address space per process.
qemu_ok() {
  local v
  v=$("$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\.[0-9]*\).*/\1/p')
  [ -n "$v" ] && printf '%s\n8.1\n' "$v" | sort -V -C -r
}

echo "setup: 32-bit runtime: preparing $runtime (first time: about 140 MB of packages)"
rm -rf "$runtime"
mkdir -p "$runtime"
apt_dir=$runtime/apt
mkdir -p "$apt_dir"/{lists/partial,archives/partial,etc/sources.list.d,etc/preferences.d,debs}
: >"$apt_dir/status"

# The private package lists: the system's own Debian mirrors, for amd64 and
# i386, plus the backports suite of the same mirror for the emulator.
mapfile -t targets < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' | sort -u)
mirror="" security=""
for t in "${targets[@]}"; do
  uri=${t% *} release=${t#* }
  case $release in
    "$codename") mirror=$uri ;;
    "$codename-security") security=$uri ;;
  esac
done
[ -n "$mirror" ] || fail "no '$codename' suite in the system's apt sources"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
opts="arch=amd64,i386"
[ -f "$keyring" ] && opts="$opts signed-by=$keyring"
{
  echo "deb [$opts] $mirror $codename main"
  echo "deb [$opts] $mirror $codename-updates main"
  [ -z "$security" ] || echo "deb [$opts] $security $codename-security main"
  echo "deb [$opts] $mirror $codename-backports main"
} >"$apt_dir/etc/sources.list"
cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir";
Dir::Etc::SourceList "$apt_dir/etc/sources.list";
Dir::Etc::SourceParts "$apt_dir/etc/sources.list.d";
Dir::Etc::Preferences "$apt_dir/etc/preferences";
Dir::Etc::PreferencesParts "$apt_dir/etc/preferences.d";
APT::Architecture "amd64";
APT::Architectures { "amd64"; "i386"; };
Acquire::Languages "none";
APT::Sandbox::User "root";
EOF
export APT_CONFIG=$apt_dir/apt.conf
apt-get update -qq >/dev/null 2>"$runtime/apt.log" || fail "apt-get update of the private package lists failed (see $runtime/apt.log)"

# Downloads with a dot per package, so that the slow first fetch shows progress.
download() {
  (cd "$apt_dir/debs" && apt-get download "$@" 2>>"$runtime/apt.log") |
    awk '/^Get:/ { printf "."; fflush() } /^Fetched/ { printf " %s\n", $0 }'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

# The emulator.
if command -v qemu-i386 >/dev/null && qemu_ok "$(command -v qemu-i386)"; then
  ln -s "$(command -v qemu-i386)" "$runtime/qemu-i386"
else
  qemu_version=$(apt-cache madison qemu-user | awk -v s="$codename-backports" '$0 ~ s { print $3; exit }')
  [ -n "$qemu_version" ] || fail "qemu-user 8.1 or later is needed and '$codename-backports' has no qemu-user"
  echo -n "setup: 32-bit runtime: fetching qemu-user $qemu_version "
  download "qemu-user=$qemu_version" || fail "download of qemu-user $qemu_version failed (see $runtime/apt.log)"
  dpkg-deb --fsys-tarfile "$apt_dir"/debs/qemu-user_*.deb | tar -x -C "$runtime" --strip-components=3 ./usr/bin/qemu-i386
  rm -f "$apt_dir"/debs/qemu-user_*.deb
  qemu_ok "$runtime/qemu-i386" || fail "qemu-user $qemu_version from '$codename-backports' is older than 8.1"
fi

# wine32 and libwine of the system wine64's version, and every i386 library
# they need: the set apt would install on a system that has none of them.
wanted=("wine32:i386=$wine_version" "libwine:i386=$wine_version" libc6:i386 libgcc-s1:i386 libz-mingw-w64)
mapfile -t packages < <(apt-get install -s --no-install-recommends "${wanted[@]}" 2>>"$runtime/apt.log" |
  awk '/^Inst / && /\[i386\]/ { v = $3; sub(/^\(/, "", v); n = $2; sub(/:i386$/, "", n); print n ":i386=" v }
       /^Inst libz-mingw-w64 / { print $2 }')
[ ${#packages[@]} -gt 2 ] || fail "wine32:i386 $wine_version cannot be had from the system's mirrors (see $runtime/apt.log)"
echo -n "setup: 32-bit runtime: fetching ${#packages[@]} packages "
download "${packages[@]}" || fail "download of the i386 packages failed (see $runtime/apt.log)"

echo "setup: 32-bit runtime: unpacking"
mkdir -p "$root"
for deb in "$apt_dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$apt_dir/debs"

# The emulated programs must find the i386 libraries of the root, not the
# host's: qemu's -L reads /etc/ld.so.cache from the root first.
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
ldconfig -r "$root"

# zlib1.dll as a wine builtin: its DOS stub carries wine's builtin mark.
zlib_in=$root/usr/i686-w64-mingw32/lib/zlib1.dll
zlib_out=$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
[ -f "$zlib_in" ] || fail "libz-mingw-w64 holds no i686 zlib1.dll"
{
  head -c 64 "$zlib_in"
  printf 'Wine builtin DLL'
  printf '\0%.0s' {1..16}
  tail -c +97 "$zlib_in"
} >"$zlib_out"

# The preloader stand-in and the 64-bit half.
wine_dir=$root/usr/lib/wine
cat >"$wine_dir/wine-preloader" <<EOF
#!/bin/sh
# Runs the 32-bit wine loader named by the first argument under the emulator.
exec "$runtime/qemu-i386" -L "$root" "\$@"
EOF
chmod +x "$wine_dir/wine-preloader"
cp /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 "$wine_dir/"
ln -sf wineserver64 "$wine_dir/wineserver"
mkdir -p "$root/usr/lib/x86_64-linux-gnu"
ln -sfn /usr/lib/x86_64-linux-gnu/wine "$root/usr/lib/x86_64-linux-gnu/wine"

"$runtime/qemu-i386" -L "$root" "$wine_dir/wine" --version >/dev/null 2>&1 ||
  fail "the 32-bit wine loader does not start under $runtime/qemu-i386"
echo "$want" >"$stamp"
echo "setup: 32-bit runtime ready ($runtime)"
