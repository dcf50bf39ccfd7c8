#!/usr/bin/env bash
# Runs the Windows input smoke program under Wine (64-bit) on the X display of with-xvfb, in a
# Wine prefix of its own, and types one key on the X side when the program asks for it.
# Usage: input_windows_smoke.sh path/to/input_windows_smoke.exe
set -euo pipefail
exe="$1"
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
"$wine" "$exe" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q '^READY' "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if grep -q '^READY' "$out"; then xdotool key c; fi
set +e
wait "$pid"
rc=$?
set -e
cat "$out"
exit $rc
