#!/bin/bash
# Starts a persistent wineserver and brings the private prefix up. Their
# long-lived processes must not hold the test runner's pipes open.
. "$(dirname "$0")/wine-env.sh"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINELOADER" wineboot -u </dev/null >/dev/null 2>&1
# wineboot leaves services running; wait until the prefix is usable.
"$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1
echo "wine64 prefix ready: $WINEPREFIX"
