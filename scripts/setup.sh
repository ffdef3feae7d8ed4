#!/bin/bash
# Installs the Debian packages that the builds and tests use, then brings up
# the private 32-bit wine runtime that runs the product (wine32-runtime.sh).
# Idempotent: it does nothing when everything is already there, and says what
# it installs.
set -euo pipefail

packages=(
  cmake ninja-build python3
  clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  libsimdjson-dev libcli11-dev zlib1g-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
  wine64
  libxml2-utils libxml2-dev
  libevtx-utils python3-evtx
  dpkg-dev man-db lintian
  wixl msitools uuid-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  # Another apt (an unattended upgrade, a second clone's setup) may hold the
  # package lock: wait for it, up to ten minutes, instead of failing at once.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: installed ${missing[*]}"
fi

"$(dirname "$0")/wine32-runtime.sh"
