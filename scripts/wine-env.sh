# Sourced by the wine scripts: the private wine64 environment of one build tree.
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko install prompts, no menu entries on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
: "${WINEPREFIX:?WINEPREFIX must name the private prefix of the build tree}"
export WINEPREFIX
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
