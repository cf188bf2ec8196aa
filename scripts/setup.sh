#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Orvalde needs.
# Idempotent: packages already present are left alone. Must run as root (or via sudo).
set -euo pipefail

PACKAGES=(
  # build and unit tests
  build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
  # settings files: write with libxlsxwriter, read with libzip + pugixml
  libxlsxwriter-dev libzip-dev libpugixml-dev zlib1g-dev
  # the window
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-noto-cjk
  # screenshots and tests on a virtual display
  xvfb xauth x11-utils x11-apps imagemagick
  # spreadsheet engine on Linux and its C++ SDK
  libreoffice-calc-nogui libreoffice-dev
  # Windows cross build, run under Wine
  g++-mingw-w64-x86-64-posix wine wine64
  # helpers of the test scripts; a Japanese locale for the layout check
  procps psmisc locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

ensure_japanese_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    echo "setup: generating the ja_JP.UTF-8 locale" >&2
    $SUDO sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_japanese_locale
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_japanese_locale
