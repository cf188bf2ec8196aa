#!/usr/bin/env bash
# The Windows installer: signed when a certificate is configured; installed
# for one user (HKCU) and for every user (HKLM); a rebuild of the same version
# replaces the installed one (one product left, not two); the licence files
# installed; nothing left after removal. In a fresh Wine prefix of its own.
#   windows_installer_test.sh <build folder> <msi>
set -euo pipefail
build=$(cd "$1" && pwd)
first_built=$(realpath "$2")
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$build/installer-test"
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

fail() { echo "windows installer: FAILED: $*" >&2; exit 1; }
step() { echo "windows installer: $*"; }

first="$work/first.msi"
second="$work/second.msi"
cp "$first_built" "$first"

step "signing with a throwaway certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvalde test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
echo "test-password" >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/company.pfx" \
  -passout "file:$work/password"
osslsigncode verify -in "$build/stage/Orvalde/orvalde.exe" >/dev/null 2>&1 &&
  fail "an unsigned build has a signature"
ORVALDE_SIGN_PFX="$work/company.pfx" ORVALDE_SIGN_PASSWORD_FILE="$work/password" \
  bash "$root/scripts/package-windows.sh" "$build" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "packaging with a certificate"; }
cp "$build/orvalde-"*"-windows-x64.msi" "$second"
for signed in "$build/stage/Orvalde/orvalde.exe" "$build/stage/Orvalde/orvalde.com" "$second"; do
  [ -e "$signed" ] || [ "$signed" = "$build/stage/Orvalde/orvalde.com" ] || fail "no $signed"
  [ -e "$signed" ] || continue
  osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "$(basename "$signed") is not signed"; }
done
unzip -l "$build/orvalde-"*"-windows-x64.zip" | grep -q ' Orvalde/LICENSE.txt$' || fail "the zip has no LICENSE.txt"

product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
[ "$(product_code "$first")" != "$(product_code "$second")" ] || fail "the two builds have one product code"
# Installs for one user without elevation on Windows: no privileges asked
# for (word count bit 8), ALLUSERS=2 with MSIINSTALLPERUSER.
source_flags=$(msiinfo suminfo "$first" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
(( source_flags & 8 )) || fail "the installer asks for administrator rights (Source $source_flags)"
msiinfo export "$first" Property | tr -d '\r' | grep -qx $'ALLUSERS\t2' || fail "ALLUSERS is not 2"
msiinfo export "$first" Property | tr -d '\r' | grep -qx $'MSIINSTALLPERUSER\t1' || fail "no MSIINSTALLPERUSER"

step "a fresh Wine prefix"
wineboot -i >"$work/wineboot.log" 2>&1
wineserver -w
drive="$WINEPREFIX/drive_c"

install() {  # <msi> <msiexec property>...
  local msi=$1
  shift
  "$wine" msiexec /i "$(winepath -w "$msi" 2>/dev/null)" "$@" /qn || fail "msiexec /i $(basename "$msi") $* ended with $?"
  wineserver -w
}
# Wine takes the context of a removal from the package's properties, not from
# how the product was installed (Windows does): it is given the same ones.
remove() {  # <msi> <msiexec property>...
  local msi=$1
  shift
  "$wine" msiexec /x "$(winepath -w "$msi" 2>/dev/null)" "$@" /qn || fail "msiexec /x ended with $?"
  wineserver -w
}
has_key() { "$wine" reg query "$1" >/dev/null 2>&1; }
shell_entry='Software\Classes\Directory\shell\Orvalde\command'
# The products installed: Orvalde's entries among the installed programs.
products() {
  for hive in HKLM HKCU; do
    "$wine" reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r'
  done | awk '/^HKEY/ { key = $0 } /DisplayName +REG_SZ +Orvalde$/ { sub(/.*\\/, "", key); print key }' | sort -u
}
check_installed() {  # <who> <msi> <hive of the shell entries>
  local folder
  [ "$(products)" = "$(product_code "$2")" ] ||
    fail "$1: installed products are '$(products | tr '\n' ' ')', not only $(product_code "$2")"
  folder=$(find "$drive" -path "*/Orvalde/orvalde.exe" -not -path "*/windows/*" | head -n 1)
  [ -n "$folder" ] || fail "$1: no orvalde.exe installed"
  folder=$(dirname "$folder")
  for licence in LICENSE.txt licenses/README.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt licenses/Qt.txt \
    licenses/GCC-runtime.txt licenses/mingw-w64.txt licenses/zlib.txt licenses/libzip.txt licenses/pugixml.txt \
    licenses/libxlsxwriter.txt; do
    [ -s "$folder/$licence" ] || fail "$1: $licence is not installed"
  done
  cmp -s "$folder/LICENSE.txt" "$root/LICENSE" || fail "$1: LICENSE.txt is not the project's LICENSE"
  has_key "$3\\$shell_entry" || fail "$1: no context-menu entry in $3"
  local other=HKLM
  [ "$3" = HKLM ] && other=HKCU
  ! has_key "$other\\$shell_entry" || fail "$1: a context-menu entry in $other"
}
check_removed() {
  [ -z "$(products)" ] || fail "$1: still installed: $(products | tr '\n' ' ')"
  [ -z "$(find "$drive" -path "*/Orvalde/orvalde.exe" -not -path "*/windows/*")" ] || fail "$1: orvalde.exe left"
  ! has_key "HKCU\\$shell_entry" && ! has_key "HKLM\\$shell_entry" || fail "$1: a context-menu entry left"
}

# Wine's installer knows no MSIINSTALLPERUSER (Windows 7 and later install
# such a package for the user into %LOCALAPPDATA%\Programs); an install for
# the user is asked for here with ALLUSERS empty, which Windows honours too.
step "for one user, then the same version rebuilt over it"
install "$first" ALLUSERS=""
check_installed "for one user" "$first" HKCU
install "$second" ALLUSERS=""
check_installed "for one user, rebuilt" "$second" HKCU
remove "$second" ALLUSERS=""
check_removed "for one user"

step "for every user, then the same version rebuilt over it"
install "$first" ALLUSERS=1
check_installed "for every user" "$first" HKLM
install "$second" ALLUSERS=1
check_installed "for every user, rebuilt" "$second" HKLM
remove "$second" ALLUSERS=1
check_removed "for every user"
step "passed"
