#!/usr/bin/env bash
# Runs a Windows smoke program under Wine (64-bit) on the X display of with-xvfb, in a Wine
# prefix of its own. With a key name, types that key once on the X side when the program prints
# READY (Wine hands it over as hardware input, not as injected input).
# Usage: wine_smoke.sh path/to/program.exe [key]
set -euo pipefail
exe="$1"
key="${2:-}"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
export WINEPREFIX="$(mktemp -d)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out="$(mktemp)"
cleanup() {
  WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$out"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
if [ -z "$key" ]; then
  "$wine" "$exe"
  exit 0
fi

"$wine" "$exe" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q '^READY' "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if grep -q '^READY' "$out"; then xdotool key "$key"; fi
set +e
wait "$pid"
rc=$?
set -e
cat "$out"
exit $rc
