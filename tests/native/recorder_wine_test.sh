#!/usr/bin/env bash
# Cross-builds quorvel_native.dll and runs recorder_wine_probe.exe against it under Wine.
# Usage: recorder_wine_test.sh <build dir>
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
"$src/scripts/build-windows-native" "$build" >/dev/null
bin="$build/bin"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$bin/recorder_wine_probe.exe" \
  "$src/tests/native/recorder_wine_probe.cpp"
cp -f /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$bin/"

prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix" "$work"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1 || true
cp "$bin/quorvel_native.dll" "$bin/libwinpthread-1.dll" "$bin/recorder_wine_probe.exe" "$work/"
cd "$work"
wine ./recorder_wine_probe.exe
