#!/bin/bash
# Runs a Windows program under the wine runtime that MESSAGES_WINE picks
# (scripts/wine-env.sh), in the build tree's private prefix.
# When no server runs for the prefix yet, brings it up first through
# wine-start.sh, detached from this program's output: wine's server and
# services outlive the program and must not hold the test runner's pipes.
. "$(dirname "$0")/wine-env.sh"
if "$WINESERVER" -p120 </dev/null >/dev/null 2>&1; then
  # The server was not running: this call started it. Start the services too.
  "$(dirname "$0")/wine-start.sh" </dev/null >/dev/null 2>&1
fi
exec "${WINE[@]}" "$@"
