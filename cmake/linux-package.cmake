# What the Linux program installs, and its Debian package (`cpack` in the
# build folder makes orvalde_<version>-<revision>_amd64.deb): the program,
# the reader it has the engine load, its desktop entry and icons, its manual
# page in English and Japanese, and the Debian documents. Tests, benchmarks and the sample folder's maker are not
# installed.
include(GNUInstallDirs)

set(ORVALDE_LINUX_DIR ${PROJECT_SOURCE_DIR}/app/linux)
# The Debian revision; app/linux/changelog.Debian's first entry is
# <version>-<revision>.
set(ORVALDE_DEB_REVISION 1)

install(TARGETS orvalde RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvalde_engine_reader)
  # The program looks for it in lib/orvalde/engine/ beside its own folder
  # (not a folder of ld.so's: no ldconfig when installed).
  install(TARGETS orvalde_engine_reader LIBRARY DESTINATION lib/orvalde/engine)
endif()
install(FILES ${ORVALDE_LINUX_DIR}/orvalde.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/orvalde.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/hicolor/orvalde-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME orvalde.png)
endforeach()

# Manual pages (with the version filled in) and the changelog go in
# compressed, as Debian's policy asks (gzip -9n: no name or time stamp).
set(ORVALDE_GZIPPED ${CMAKE_BINARY_DIR}/linux-package)
set(ORVALDE_GZIP_INPUTS orvalde.1 orvalde.ja.1 changelog.Debian)
set(ORVALDE_GZIP_OUTPUTS)
foreach(name ${ORVALDE_GZIP_INPUTS})
  if(name MATCHES "\\.1$")
    configure_file(${ORVALDE_LINUX_DIR}/${name} ${ORVALDE_GZIPPED}/source/${name} @ONLY)
  else()
    configure_file(${ORVALDE_LINUX_DIR}/${name} ${ORVALDE_GZIPPED}/source/${name} COPYONLY)
  endif()
  add_custom_command(OUTPUT ${ORVALDE_GZIPPED}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${ORVALDE_GZIPPED}/source/${name} ${ORVALDE_GZIPPED}/${name}
    COMMAND gzip -9nf ${ORVALDE_GZIPPED}/${name}
    DEPENDS ${ORVALDE_GZIPPED}/source/${name}
    VERBATIM)
  list(APPEND ORVALDE_GZIP_OUTPUTS ${ORVALDE_GZIPPED}/${name}.gz)
endforeach()
add_custom_target(orvalde_linux_documents ALL DEPENDS ${ORVALDE_GZIP_OUTPUTS})
install(FILES ${ORVALDE_GZIPPED}/orvalde.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVALDE_GZIPPED}/orvalde.ja.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME orvalde.1.gz)
install(FILES ${ORVALDE_GZIPPED}/changelog.Debian.gz ${ORVALDE_LINUX_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvalde)
install(FILES ${ORVALDE_LINUX_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME orvalde)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalde)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvalde)
set(CPACK_PACKAGE_CONTACT "Orvalde maintainers <maintainers@users.noreply.c-seed-a6c416d7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run spreadsheet macros over every workbook of a folder")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${ORVALDE_LINUX_DIR}/description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVALDE_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program links, from dpkg-shlibdeps; beside them
# what it starts or loads by name: the engine (its program folder is fixed at
# build time, and both of Debian's Calc packages fill it), Qt's Japanese
# texts, and a Japanese font for the window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libreoffice-calc-nogui | libreoffice-calc, qt6-translations-l10n, fonts-noto-cjk | fonts-ipafont-gothic | fonts-vlgothic")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
