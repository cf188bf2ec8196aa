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

# Debian's libxlsxwriter source package: its Excel-made reference workbooks
# serve the fidelity tests. Kept outside the tree, in XLSXWRITER_SOURCE_DIR
# (a link to the unpacked source folder).
XLSXWRITER_CACHE=/var/cache/orvalde
XLSXWRITER_SOURCE_DIR="$XLSXWRITER_CACHE/libxlsxwriter"

ensure_deb_src() {
  if grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources; then
    return 1
  fi
  echo "setup: adding source package entries" >&2
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee /etc/apt/sources.list.d/orvalde-src.sources >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/orvalde-src.list >/dev/null
  fi
  return 0
}

ensure_xlsxwriter_source() {
  if [ -d "$XLSXWRITER_SOURCE_DIR/test/functional/xlsx_files" ]; then
    return
  fi
  if ensure_deb_src || [ "${apt_updated:-}" != 1 ]; then
    $SUDO apt-get update -qq
  fi
  echo "setup: fetching the libxlsxwriter source package into $XLSXWRITER_CACHE" >&2
  local stage
  stage="$XLSXWRITER_CACHE/fetch.$$"
  $SUDO rm -rf "$stage"
  $SUDO mkdir -p "$stage"
  # apt fetches as its own user; let it write there.
  $SUDO chown _apt "$stage" 2>/dev/null || true
  (cd "$stage" && $SUDO apt-get source -qq libxlsxwriter >/dev/null)
  local unpacked
  unpacked=$(find "$stage" -mindepth 1 -maxdepth 1 -type d -name 'libxlsxwriter-*' | head -n 1)
  if [ -z "$unpacked" ] || [ ! -d "$unpacked/test/functional/xlsx_files" ]; then
    echo "setup: the libxlsxwriter source package has no test/functional/xlsx_files" >&2
    exit 1
  fi
  local name
  name=$(basename "$unpacked")
  $SUDO rm -rf "${XLSXWRITER_CACHE:?}/$name"
  $SUDO mv "$unpacked" "$XLSXWRITER_CACHE/$name"
  $SUDO rm -rf "$stage"
  $SUDO ln -sfn "$name" "$XLSXWRITER_SOURCE_DIR"
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_japanese_locale
  ensure_xlsxwriter_source
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
ensure_deb_src || true
$SUDO apt-get update -qq
apt_updated=1
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_japanese_locale
ensure_xlsxwriter_source
