#!/usr/bin/env bash
# Installs the Debian packages Orvalde needs. Without an argument: everything
# that building, testing and running it needs (what the test command and CI
# run). With --run-only: only what building and running the program needs
# (scripts/run.sh). Idempotent: packages already present are left alone.
# Must run as root (or via sudo).
#   bash scripts/setup.sh [--run-only]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

run_only=0
case "${1:-}" in
  "") ;;
  --run-only) run_only=1 ;;
  *) echo "usage: bash scripts/setup.sh [--run-only]" >&2; exit 2 ;;
esac

RUN_PACKAGES=(
  # the build
  build-essential cmake ninja-build pkg-config
  # settings files: write with libxlsxwriter, read with libzip + pugixml
  libxlsxwriter-dev libzip-dev libpugixml-dev zlib1g-dev
  # the save check of .xls workbooks: their compound files
  libgsf-1-dev
  # the window
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-noto-cjk
  # spreadsheet engine on Linux and its C++ SDK
  libreoffice-calc-nogui libreoffice-dev
)

TEST_PACKAGES=(
  # unit tests
  googletest libgtest-dev libgmock-dev
  # format and static checks of the test command
  clang-format clang-tidy
  # screenshots and tests on a virtual display
  xvfb xauth x11-utils x11-apps imagemagick
  # Windows cross build, run under Wine; zlib for the settings libraries
  g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev
  # the Windows program: Qt's host tools, its installer, its portable zip, and
  # the window driven on the virtual display; signing with a certificate, and
  # the installer's test (a throwaway certificate, the zip's listing)
  qt6-base-dev-tools wixl msitools zip xdotool osslsigncode openssl unzip
  # helpers of the test scripts; a Japanese locale for the layout check
  procps psmisc locales
  # the cluster recipes of docs/clusters.md, run on this machine: a one-machine Slurm,
  # and GNU parallel over ssh to localhost
  slurmctld slurmd slurm-client munge openssh-server openssh-client parallel
  # the Debian package's checker; the icon's PNG sizes (scripts/render-icons.sh)
  lintian librsvg2-bin
  # pictures of a change report as the engine prints it (scripts/screenshots.sh)
  poppler-utils
  # independent readers of the workbooks the program writes into
  python3-openpyxl python3-xlrd
)

PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$run_only" = 0 ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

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
  ready_for_sources
  fetch_source libxlsxwriter >/dev/null
  if [ ! -d "$XLSXWRITER_SOURCE_DIR/test/functional/xlsx_files" ]; then
    echo "setup: the libxlsxwriter source package has no test/functional/xlsx_files" >&2
    exit 1
  fi
}

# Excel-made .xls workbooks (BIFF8 and BIFF5, some encrypted) for the save
# check's tests: the test data of Debian's Apache POI and FreeXL source
# packages, in $XLSXWRITER_CACHE/<package>.
XLS_REFERENCE_SOURCES=(
  "libapache-poi-java test-data/spreadsheet"
  "freexl tests/testdata"
)

ensure_xls_reference_files() {
  local entry package folder
  for entry in "${XLS_REFERENCE_SOURCES[@]}"; do
    read -r package folder <<<"$entry"
    if [ -d "$XLSXWRITER_CACHE/$package/$folder" ]; then
      continue
    fi
    ready_for_sources
    fetch_source "$package" "$folder" >/dev/null
  done
}

# The settings libraries for the Windows cross build: libzip and pugixml
# from Debian's source packages (kept in $XLSXWRITER_CACHE like
# libxlsxwriter's), built static with the project's mingw-w64 toolchain and
# installed into MINGW_PREFIX, where cmake/toolchain-mingw.cmake finds them.
# Built again only when the sources, the compiler, the toolchain file or the
# recipe below change.
MINGW_PREFIX="$XLSXWRITER_CACHE/mingw64"

# Source package entries, and the package lists read once with them. Called
# before fetch_source, which runs in a subshell and so cannot record it.
ready_for_sources() {
  if ensure_deb_src || [ "${apt_updated:-}" != 1 ]; then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}

# Unpacks a source package into $XLSXWRITER_CACHE, linked as its name there,
# and checks that it has the file or folder given (by default CMakeLists.txt:
# the libraries built from source).
fetch_source() {  # <source package> [<path it must have>] -> prints the unpacked folder
  local package=$1 expected=${2:-CMakeLists.txt} link="$XLSXWRITER_CACHE/$1"
  if [ ! -d "$link" ]; then
    local stage="$XLSXWRITER_CACHE/fetch.$$"
    $SUDO rm -rf "$stage"
    $SUDO mkdir -p "$stage"
    $SUDO chown _apt "$stage" 2>/dev/null || true
    echo "setup: fetching the $package source package into $XLSXWRITER_CACHE" >&2
    (cd "$stage" && $SUDO apt-get source -qq "$package" >/dev/null)
    local unpacked
    unpacked=$(find "$stage" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [ -z "$unpacked" ] || [ ! -e "$unpacked/$expected" ]; then
      echo "setup: the $package source package has no $expected" >&2
      exit 1
    fi
    local name
    name=$(basename "$unpacked")
    $SUDO rm -rf "${XLSXWRITER_CACHE:?}/$name"
    $SUDO mv "$unpacked" "$XLSXWRITER_CACHE/$name"
    $SUDO rm -rf "$stage"
    $SUDO ln -sfn "$name" "$link"
  fi
  echo "$link"
}

cross_build() {  # <source folder> <cmake options...>
  local source=$1 build
  shift
  build=$(mktemp -d)
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$MINGW_PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib "$@" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }
  $SUDO cmake --install "$build" >/dev/null
  rm -rf "$build"
}

mingw_libraries_key() {
  dpkg-query -W -f='${Version} ' libzip-dev libpugixml-dev libxlsxwriter-dev
  x86_64-w64-mingw32-g++-posix -dumpfullversion
  { declare -f cross_build ensure_mingw_libraries; cat "$ROOT/cmake/toolchain-mingw.cmake"; } | sha256sum | cut -c1-16
}

ensure_mingw_libraries() {
  local key
  key="$(mingw_libraries_key | tr '\n' ' ')"
  if [ "$(cat "$MINGW_PREFIX/.key" 2>/dev/null)" = "$key" ]; then
    return
  fi
  ready_for_sources
  ensure_xlsxwriter_source
  local libzip pugixml
  libzip=$(fetch_source libzip)
  pugixml=$(fetch_source pugixml)
  echo "setup: cross-building libzip, pugixml and libxlsxwriter for Windows into $MINGW_PREFIX" >&2
  $SUDO rm -rf "$MINGW_PREFIX"
  cross_build "$libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cross_build "$pugixml" -DPUGIXML_BUILD_TESTS=OFF
  cross_build "$XLSXWRITER_SOURCE_DIR" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF
  echo "$key" | $SUDO tee "$MINGW_PREFIX/.key" >/dev/null
}

# Qt for the Windows program, built from Debian's qt6-base source (see
# scripts/build-qt-windows.sh) into QT_WINDOWS_PREFIX, where
# cmake/toolchain-mingw.cmake finds it. Built again only when the source, the
# compiler or the build script change.
QT_WINDOWS_PREFIX="$XLSXWRITER_CACHE/qt6-windows"

ensure_qt_windows() {
  local key
  key="$(dpkg-query -W -f='${Version}' qt6-base-dev) $(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
  key="$key $(sha256sum "$ROOT/scripts/build-qt-windows.sh" | cut -c1-16)"
  if [ "$(cat "$QT_WINDOWS_PREFIX/.key" 2>/dev/null)" = "$key" ]; then
    echo "setup: Qt for Windows taken from the cache ($QT_WINDOWS_PREFIX;" \
      "its build took $(cat "$QT_WINDOWS_PREFIX/.build-seconds" 2>/dev/null || echo '?') s)" >&2
    return
  fi
  ready_for_sources
  local source started
  source=$(fetch_source qt6-base)
  started=$(date +%s)
  echo "setup: building Qt for Windows into $QT_WINDOWS_PREFIX (about 30 minutes on 2 cores)" >&2
  bash "$ROOT/scripts/build-qt-windows.sh" "$source" "$QT_WINDOWS_PREFIX"
  echo "$(( $(date +%s) - started ))" | $SUDO tee "$QT_WINDOWS_PREFIX/.build-seconds" >/dev/null
  echo "$key" | $SUDO tee "$QT_WINDOWS_PREFIX/.key" >/dev/null
  echo "setup: Qt for Windows built in $(cat "$QT_WINDOWS_PREFIX/.build-seconds") s" >&2
}

# What only the tests need besides packages: the locale, the reference files,
# the Windows libraries and Qt for Windows.
ensure_test_extras() {
  if [ "$run_only" = 1 ]; then
    return
  fi
  ensure_japanese_locale
  ensure_xlsxwriter_source
  ensure_xls_reference_files
  ensure_mingw_libraries
  ensure_qt_windows
}

# The cluster test starts daemons of its own: the system's ssh, munge and
# Slurm services that this set-up newly installed are not left running or
# enabled (on a machine with systemd; elsewhere the packages start none).
quiet_new_services() {
  [ -d /run/systemd/system ] || return 0
  local entry package unit
  for entry in "openssh-server ssh" "munge munge" "slurmctld slurmctld" "slurmd slurmd"; do
    read -r package unit <<<"$entry"
    if printf '%s\n' "${missing[@]}" | grep -qx "$package"; then
      $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
    fi
  done
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_extras
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if [ "$run_only" = 0 ]; then
  ensure_deb_src || true
fi
$SUDO apt-get update -qq
apt_updated=1
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
quiet_new_services
ensure_test_extras
