#!/usr/bin/env bash
# The Windows packages, from the windows preset's build: the program's folder
# (cmake --install), then orvalde-<version>-windows-x64.msi (wixl) and
# orvalde-<version>-windows-x64.zip (the same files, in a folder Orvalde\),
# both in build-win/. Prints the installer's path on its output.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-win"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage="$build/stage/Orvalde"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

msi="$build/orvalde-$version-windows-x64.msi"
zip="$build/orvalde-$version-windows-x64.zip"
rm -f "$msi" "$zip"
# wixl takes the files by paths relative to the description.
cp "$root/app/windows/orvalde.wxs" "$root/app/icons/orvalde.ico" "$build/stage/"
(cd "$build/stage" && wixl -a x64 -D Version="$version" -D Source=Orvalde -D Icon=orvalde.ico -o "$msi" orvalde.wxs)
rm "$build/stage/orvalde.wxs" "$build/stage/orvalde.ico"
(cd "$build/stage" && zip -qr "$zip" Orvalde)
echo "windows: $(basename "$msi") $(du -k "$msi" | cut -f1) KB, $(basename "$zip") $(du -k "$zip" | cut -f1) KB" >&2
echo "$msi"
