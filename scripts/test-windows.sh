#!/usr/bin/env bash
# The Windows step of the test suite: cross-compiles the Qt-free code (core,
# settings, the COM backend, the console writer) and its tests with mingw-w64
# and runs them under Wine, in a fresh private prefix inside the build
# directory; compiles the window's sources (ui/) for Windows against the
# build machine's Qt headers, syntax only (no Qt for mingw is at hand).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-win"

cmake --preset windows >/dev/null
cmake --build --preset windows

# ui/ for Windows: every source the Windows program has (the POSIX-only
# *_posix.cpp aside), with the project's warnings as errors. Catches POSIX
# calls outside the POSIX files and _WIN32 branches that do not compile.
qt_includes=$(pkg-config --cflags-only-I Qt6Widgets | sed 's/-I/-isystem /g')
echo "windows: syntax-only compile of ui/ and app/"
find ui app -name '*.cpp' ! -name '*_posix.cpp' -print0 | sort -z |
  xargs -0 -P 2 -n 1 x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only \
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override -Werror -DNOMINMAX -DUNICODE -D_UNICODE -DORVALDE_WITH_COM \
    -I"$root" $qt_includes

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
