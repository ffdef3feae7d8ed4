#!/bin/bash
# Stops the build tree's wineserver and everything it runs, and waits until
# they are gone so that the registry files are written.
. "$(dirname "$0")/wine-env.sh"
"$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
"$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
echo "$MESSAGES_WINE stopped"
