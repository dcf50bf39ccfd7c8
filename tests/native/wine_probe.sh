#!/usr/bin/env bash
# Cross-builds quorvel_native.dll and one probe program of this folder, and runs the probe
# against the library under Wine, in a prefix and a working folder of its own, on the display
# the caller provides (with-xvfb).
# Usage: wine_probe.sh <build dir> <probe name> [link flags...]
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
probe="$2"
shift 2
"$src/scripts/build-windows-native" "$build" >/dev/null
bin="$build/bin"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$bin/$probe.exe" \
  "$src/tests/native/$probe.cpp" "$@"
# The library imports the MinGW-w64 threads DLL; Wine finds it beside the program.
cp -f /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$bin/"

prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix" "$work"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1 || true
cp "$bin/quorvel_native.dll" "$bin/libwinpthread-1.dll" "$bin/$probe.exe" "$work/"
cd "$work"
wine "./$probe.exe"
