#!/usr/bin/env bash
# The Windows packages, from the windows preset's build (or the build folder
# given): the program's folder (cmake --install), then
# orvalde-<version>-windows-x64.msi (wixl) and orvalde-<version>-windows-x64.zip
# (the same files, in a folder Orvalde\), both in the build folder. Prints the
# installer's path on its output.
#
# Signing, when a certificate is configured (a code-signing certificate with
# its private key, as a PKCS#12 file, from the company's certificate
# authority): the program's own executables are signed before they are
# packed, and the installer after it is made, with osslsigncode.
#   ORVALDE_SIGN_PFX            the .pfx / .p12 file
#   ORVALDE_SIGN_PASSWORD_FILE  a file holding its password (none: no password)
#   ORVALDE_SIGN_TIMESTAMP_URL  a time-stamping server (RFC 3161), so that the
#                               signatures outlast the certificate
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build=$(cd "${1:-$root/build-win}" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage="$build/stage/Orvalde"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

sign() {  # <file> <description>
  [ -n "${ORVALDE_SIGN_PFX:-}" ] || return 0
  local args=(sign -pkcs12 "$ORVALDE_SIGN_PFX" -h sha256 -n "$2" -in "$1" -out "$1.signed")
  [ -z "${ORVALDE_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$ORVALDE_SIGN_PASSWORD_FILE")
  [ -z "${ORVALDE_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$ORVALDE_SIGN_TIMESTAMP_URL")
  osslsigncode "${args[@]}" >/dev/null || { rm -f "$1.signed"; echo "windows: signing $1 failed" >&2; exit 1; }
  mv "$1.signed" "$1"
}
for program in "$stage"/orvalde.exe "$stage"/orvalde.com; do
  [ ! -e "$program" ] || sign "$program" "Orvalde"
done

msi="$build/orvalde-$version-windows-x64.msi"
zip="$build/orvalde-$version-windows-x64.zip"
rm -f "$msi" "$zip"
# wixl takes the files by paths relative to the description.
cp "$root/app/windows/orvalde.wxs" "$root/app/icons/orvalde.ico" "$build/stage/"
(cd "$build/stage" && wixl -a x64 -D Version="$version" -D Source=Orvalde -D Icon=orvalde.ico -o "$msi" orvalde.wxs)
rm "$build/stage/orvalde.wxs" "$build/stage/orvalde.ico"
# What wixl cannot write: registry values under HKMU (-1: HKCU installed
# for the user, HKLM for every user; wixl writes them as HKLM), and an
# upgrade that includes the version itself, so that a rebuild of one version
# replaces the installed one instead of installing beside it (Attributes 513:
# migrate features, maximum included).
msibuild "$msi" -q "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 2"
# (Attributes are part of the Upgrade table's key: the table is put back whole.)
tables=$(mktemp -d)
msiinfo export "$msi" Upgrade >"$tables/Upgrade.idt"
awk -F '\t' -v OFS='\t' '$7 ~ /^WIX_UPGRADE_DETECTED\r?$/ { $5 = 513 } 1' "$tables/Upgrade.idt" >"$tables/fixed.idt"
mv "$tables/fixed.idt" "$tables/Upgrade.idt"
msibuild "$msi" -i "$tables/Upgrade.idt"
rm -rf "$tables"
sign "$msi" "Orvalde $version"
(cd "$build/stage" && zip -qr "$zip" Orvalde)
echo "windows: $(basename "$msi") $(du -k "$msi" | cut -f1) KB, $(basename "$zip") $(du -k "$zip" | cut -f1) KB" >&2
echo "$msi"
