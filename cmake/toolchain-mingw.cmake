# Cross build for 64-bit Windows with mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The settings libraries (libzip, pugixml, libxlsxwriter), cross-built and
# installed there by scripts/setup.sh; zlib comes from Debian's mingw package.
set(ORVALDE_MINGW_PREFIX /var/cache/orvalde/mingw64)
# Qt for Windows, built there by scripts/setup.sh; its host tools (moc, uic,
# rcc) are the build machine's.
set(ORVALDE_QT_PREFIX /var/cache/orvalde/qt6-windows)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ORVALDE_MINGW_PREFIX} ${ORVALDE_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config of the build machine, reading only the Windows libraries' files,
# with the libraries that static linking needs besides.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVALDE_MINGW_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# GCC 12 at -O3 reports overlapping copies inside std::string that cannot
# happen (GCC bug 105329); the warning is left to the native builds.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# Static runtime and libraries: the executables then need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-static.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
