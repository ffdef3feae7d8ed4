#!/bin/bash
# Starts a wineserver for the build tree's private prefix and brings the
# prefix up (created on first use). No wine process may hold the test
# runner's pipes open, so every output goes to /dev/null. The server stays
# until wine-stop.sh, or until it has been idle for two minutes when a run is
# cut short.
. "$(dirname "$0")/wine-env.sh"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p120 </dev/null >/dev/null 2>&1
# An existing prefix needs no boot of its own: wine updates it when it runs
# the first program, if wine itself has changed.
if [ ! -f "$WINEPREFIX/system.reg" ] && ! "${WINE[@]}" wineboot -u </dev/null >/dev/null 2>&1; then
  echo "wineboot failed for $WINEPREFIX" >&2
  exit 1
fi
# wineboot leaves services starting; wait until the prefix runs a program.
if ! "${WINE[@]}" cmd /c exit </dev/null >/dev/null 2>&1; then
  echo "$MESSAGES_WINE prefix not usable: $WINEPREFIX" >&2
  exit 1
fi
echo "$MESSAGES_WINE prefix ready: $WINEPREFIX"
