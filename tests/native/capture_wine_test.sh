#!/usr/bin/env bash
# Cross-builds quorvel_native.dll and runs capture_wine_probe.exe against it under Wine, on
# the display the caller provides (with-xvfb). Usage: capture_wine_test.sh <build dir>
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
"$src/scripts/build-windows-native" "$build" >/dev/null
bin="$build/bin"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$bin/capture_wine_probe.exe" \
  "$src/tests/native/capture_wine_probe.cpp" -lgdi32 -luser32
# The library imports the MinGW-w64 threads DLL; Wine finds it beside the program.
cp -f /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$bin/"

prefix="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1 || true
cd "$bin"
wine ./capture_wine_probe.exe
