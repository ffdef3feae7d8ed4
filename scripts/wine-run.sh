#!/bin/bash
# Runs a Windows program under wine64 in the build tree's private prefix.
. "$(dirname "$0")/wine-env.sh"
exec "$WINELOADER" "$@"
