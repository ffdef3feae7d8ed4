# Sourced by the wine scripts: the private wine64 environment of one build tree.
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX must name the build tree's private prefix}"
export WINEPREFIX
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
