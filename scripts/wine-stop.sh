#!/bin/bash
# Stops the build tree's wineserver and everything it runs.
. "$(dirname "$0")/wine-env.sh"
"$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
echo "wine64 stopped"
