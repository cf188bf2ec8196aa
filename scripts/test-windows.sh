#!/usr/bin/env bash
# The Windows step of the test suite: cross-compiles the Qt-free code (core,
# the COM backend, the console writer) and its tests with mingw-w64 and runs
# them under Wine, in a fresh private prefix inside the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-win"

cmake --preset windows >/dev/null
cmake --build --preset windows

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

rm -rf "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# In this order, or Wine's services keep the test runner's pipes open and
# every test waits for them.
wineboot -i >"$build/wineboot.log" 2>&1
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1

# The stand-in server is registered and removed by the tests' fixture.
ctest --preset windows
