#!/usr/bin/env bash
# Runs a Windows smoke program under Wine (64-bit) on the X display of with-xvfb, in a Wine
# prefix of its own. Usage: wine_smoke.sh path/to/program.exe
set -euo pipefail
exe="$1"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
export WINEPREFIX="$(mktemp -d)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wine" "$exe"
