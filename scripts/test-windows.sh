#!/usr/bin/env bash
# The Windows step of the test suite: cross-compiles the program and the
# tests of its Qt-free code with mingw-w64 against Qt for Windows (built by
# scripts/setup.sh), runs the tests under Wine in a fresh private prefix
# inside the build directory, makes the installer and the zip, and drives the
# installed program under Wine on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-win"

cmake --preset windows >/dev/null
cmake --build --preset windows

# The program as a user gets it: the window, a Windows program without a
# console (PE32+, GUI), and its console twin for the command line, packaged
# as an installer and a zip.
for program in orvalde.exe:GUI orvalde.com:console; do
  kind=$(file "$build/app/${program%%:*}")
  echo "windows: $kind"
  grep -q "PE32+ executable (${program##*:}) x86-64" <<<"$kind" ||
    { echo "windows: ${program%%:*} is not a 64-bit Windows ${program##*:} program" >&2; exit 1; }
done
msi=$(bash scripts/package-windows.sh)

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
# Without a display Wine creates no windows at all; its null display driver
# gives the stand-in a desktop for its main window and the dialogs it shows.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$build/wineboot.log" 2>&1
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1

# The stand-in server is registered and removed by the tests' fixture.
ctest --preset windows

# The installed program, driven as a user would, in a prefix of its own.
bash tests/app/windows_program_test.sh "$build" "$msi"

# The installer: signed, for one user and for every user, rebuilt over itself.
bash tests/app/windows_installer_test.sh "$build" "$msi"
