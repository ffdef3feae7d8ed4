# Sourced by the wine scripts: the private wine environment of one build tree.
# MESSAGES_WINE picks the runtime:
#   wine64  the system's wine64 and a 64-bit prefix (the default)
#   wine32  the 32-bit runtime of scripts/wine32-runtime.sh: 32-bit wine under
#           qemu-i386 and a 32-bit prefix, where the product runs as on a
#           32-bit system
#   wow64   the 64-bit wine of the same runtime's tree and a 64-bit prefix
#           that also runs 32-bit programs, as a 64-bit system does
# Sets WINELOADER, WINESERVER and WINE, the command that starts a program:
# "${WINE[@]}" program args...
export WINEDEBUG=-all
# No Mono or Gecko install prompts, no menu entries on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
: "${WINEPREFIX:?WINEPREFIX must name the private prefix of the build tree}"
export WINEPREFIX
MESSAGES_WINE=${MESSAGES_WINE:-wine64}
case $MESSAGES_WINE in
  wine64)
    export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
    WINESERVER=/usr/lib/wine/wineserver64
    [ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
    WINE=("$WINELOADER")
    ;;
  wine32 | wow64)
    wine_runtime=${MESSAGES_WINE32_RUNTIME:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine32-runtime}
    if [ ! -f "$wine_runtime/ready" ]; then
      echo "32-bit wine runtime missing at $wine_runtime: run scripts/setup.sh" >&2
      exit 1
    fi
    wine_dir=$wine_runtime/root/usr/lib/wine
    WINESERVER=$wine_dir/wineserver64
    if [ "$MESSAGES_WINE" = wine32 ]; then
      export WINEARCH=win32 WINELOADER=$wine_dir/wine
      WINE=("$wine_runtime/qemu-i386" -L "$wine_runtime/root" "$WINELOADER")
    else
      export WINEARCH=win64 WINELOADER=$wine_dir/wine64
      WINE=("$WINELOADER")
    fi
    ;;
  *)
    echo "MESSAGES_WINE must be wine64, wine32 or wow64, not '$MESSAGES_WINE'" >&2
    exit 1
    ;;
esac
export WINESERVER MESSAGES_WINE
