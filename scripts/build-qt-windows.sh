#!/usr/bin/env bash
# Builds Qt for Windows (Core, Gui, Widgets and the windows platform plugin,
# shared) from Debian's qt6-base source with the mingw-w64 posix compiler and
# the build machine's own Qt host tools, into the prefix given. Called by
# scripts/setup.sh, which keeps the result in its cache.
#   build-qt-windows.sh <qt6-base source folder> <install prefix>
set -euo pipefail
source_dir=$1
prefix=$2

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

build=$(mktemp -d /var/tmp/orvalde-qt-windows.XXXXXX)
trap 'rm -rf "$build"' EXIT

# The installed Qt loads its build's toolchain file by this path: it stays
# beside the prefix, in the cache.
toolchain="$prefix.toolchain.cmake"
cat >"$build/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
$SUDO mkdir -p "$(dirname "$prefix")"
$SUDO cp "$build/toolchain.cmake" "$toolchain"

# Only what the program uses. The bundled third-party libraries stand in for
# system ones (Debian has no mingw builds of them). Tablet support needs
# headers the Debian source leaves out; the Direct2D platform plugin and
# FreeType (the windows plugin draws text with the system's fonts) are not
# used; OpenGL is off through its input, as
# the feature alone leaves dynamic OpenGL on.
cmake -S "$source_dir" -B "$build/tree" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no -DFEATURE_tabletevent=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF \
  -DFEATURE_androiddeployqt=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF \
  -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_system_textmarkdownreader=OFF \
  >"$build/configure.log" 2>&1 || { tail -n 60 "$build/configure.log" >&2; exit 1; }
cmake --build "$build/tree" >"$build/build.log" 2>&1 || { grep -B2 -A20 'FAILED' "$build/build.log" | head -n 80 >&2; exit 1; }
$SUDO rm -rf "$prefix"
$SUDO cmake --install "$build/tree" --strip >"$build/install.log" 2>&1 || { tail -n 40 "$build/install.log" >&2; exit 1; }
