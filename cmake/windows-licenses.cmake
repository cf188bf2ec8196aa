# The licences of what the Windows program's folder holds (the installer and
# the zip are made from it): the program's own as LICENSE.txt, and in
# licenses\ those of Qt, the compiler's runtime and the libraries linked into
# orvalde.exe, taken from the sources and Debian packages they were built from
# (scripts/setup.sh keeps the sources in its cache).
get_filename_component(ORVALDE_SOURCE_CACHE ${ORVALDE_MINGW_PREFIX} DIRECTORY)

function(orvalde_licence_file variable path)
  find_file(${variable} ${path} PATHS ${ORVALDE_SOURCE_CACHE} /usr/share/doc
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endfunction()

orvalde_licence_file(ORVALDE_QT_LGPL qt6-base/LICENSES/LGPL-3.0-only.txt)
orvalde_licence_file(ORVALDE_QT_GPL qt6-base/LICENSES/GPL-3.0-only.txt)
orvalde_licence_file(ORVALDE_QT_COPYRIGHT qt6-base/debian/copyright)
orvalde_licence_file(ORVALDE_GCC_COPYRIGHT gcc-mingw-w64-base/copyright)
orvalde_licence_file(ORVALDE_MINGW_COPYRIGHT mingw-w64-x86-64-dev/copyright)
orvalde_licence_file(ORVALDE_ZLIB_COPYRIGHT libz-mingw-w64-dev/copyright)
orvalde_licence_file(ORVALDE_LIBZIP_LICENSE libzip/LICENSE)
orvalde_licence_file(ORVALDE_PUGIXML_LICENSE pugixml/LICENSE.md)
orvalde_licence_file(ORVALDE_XLSXWRITER_LICENSE libxlsxwriter/License.txt)

# The versions, from the names of the unpacked source packages.
foreach(package qt6-base libzip pugixml libxlsxwriter)
  get_filename_component(unpacked ${ORVALDE_SOURCE_CACHE}/${package} REALPATH)
  get_filename_component(unpacked ${unpacked} NAME)
  string(REPLACE "-" "_" name ${package})
  string(REGEX REPLACE "^${package}-" "" ORVALDE_VERSION_${name} ${unpacked})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/licenses.txt.in ${CMAKE_BINARY_DIR}/licenses/README.txt @ONLY)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${CMAKE_BINARY_DIR}/licenses/README.txt DESTINATION licenses)
install(FILES ${ORVALDE_QT_LGPL} DESTINATION licenses RENAME LGPL-3.0.txt)
install(FILES ${ORVALDE_QT_GPL} DESTINATION licenses RENAME GPL-3.0.txt)
install(FILES ${ORVALDE_QT_COPYRIGHT} DESTINATION licenses RENAME Qt.txt)
install(FILES ${ORVALDE_GCC_COPYRIGHT} DESTINATION licenses RENAME GCC-runtime.txt)
install(FILES ${ORVALDE_MINGW_COPYRIGHT} DESTINATION licenses RENAME mingw-w64.txt)
install(FILES ${ORVALDE_ZLIB_COPYRIGHT} DESTINATION licenses RENAME zlib.txt)
install(FILES ${ORVALDE_LIBZIP_LICENSE} DESTINATION licenses RENAME libzip.txt)
install(FILES ${ORVALDE_PUGIXML_LICENSE} DESTINATION licenses RENAME pugixml.txt)
install(FILES ${ORVALDE_XLSXWRITER_LICENSE} DESTINATION licenses RENAME libxlsxwriter.txt)
