# Install rules and packages: the four programs, their man pages, the docs and
# the licence.
#
#   cmake --install build [--prefix DIR]     (DESTDIR is honoured too)
#   cpack --preset release                   .deb and .tar.gz
#   cpack --preset mingw                     .zip for Windows
#   cmake --workflow --preset web            korvex-web-VERSION.zip, the web page
include(GNUInstallDirs)

if(WIN32)
  # A folder of its own on Windows: korvex.exe, korvex-pack.exe,
  # korvex-info.exe, korvex-unpack.exe, README.md, LICENSE and the pages
  # korvex.txt, korvex-pack.txt, korvex-info.txt and korvex-unpack.txt side
  # by side. Windows has no
  # man: the pages ship as plain text with CR LF, rendered on the build
  # machine.
  install(TARGETS korvex korvex-pack korvex-info korvex-unpack RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  find_program(KORVEX_GROFF groff REQUIRED)
  foreach(KORVEX_PAGE korvex korvex-pack korvex-info korvex-unpack)
    set(KORVEX_MAN_TEXT ${CMAKE_BINARY_DIR}/${KORVEX_PAGE}.txt)
    add_custom_command(OUTPUT ${KORVEX_MAN_TEXT}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KORVEX_GROFF}
              -DPAGE=${PROJECT_SOURCE_DIR}/doc/${KORVEX_PAGE}.1
              -DOUT=${KORVEX_MAN_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/RenderManText.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${KORVEX_PAGE}.1 ${PROJECT_SOURCE_DIR}/cmake/RenderManText.cmake
      VERBATIM)
    add_custom_target(${KORVEX_PAGE}_man_text ALL DEPENDS ${KORVEX_MAN_TEXT})
    install(FILES ${KORVEX_MAN_TEXT} DESTINATION .)
  endforeach()
else()
  install(TARGETS korvex korvex-pack korvex-info korvex-unpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence in the form Debian asks of every package.
  install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Man pages are installed compressed, as Debian wants them; -n keeps the
  # name and time out of the gzip header, so that builds are reproducible.
  find_program(KORVEX_GZIP gzip REQUIRED)
  foreach(KORVEX_PAGE korvex korvex-pack korvex-info korvex-unpack)
    set(KORVEX_MAN_GZ ${CMAKE_BINARY_DIR}/${KORVEX_PAGE}.1.gz)
    add_custom_command(OUTPUT ${KORVEX_MAN_GZ}
      COMMAND ${KORVEX_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/${KORVEX_PAGE}.1 > ${KORVEX_MAN_GZ}
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${KORVEX_PAGE}.1)
    add_custom_target(${KORVEX_PAGE}_man_page ALL DEPENDS ${KORVEX_MAN_GZ})
    install(FILES ${KORVEX_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "korvex developers")
set(CPACK_PACKAGE_CONTACT "korvex developers <maintainers@korvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "takes Z80-emulation AY music files apart into a descriptor and raw blocks, and back")
set(CPACK_PACKAGE_DESCRIPTION
    "korvex reads an AY music file of the Z80-emulation type and writes a plain-text descriptor of its texts, songs and blocks, plus one raw binary file per distinct code or data block. korvex-pack puts a descriptor and its blocks back together into an AY file. korvex-info shows what AY files hold and what is wrong with them, as text, JSON or SVG memory maps. korvex-unpack takes a whole collection apart, each file into a directory of its own.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  # Depends: is computed by dpkg-shlibdeps (package dpkg-dev) from the
  # libraries the installed binary needs: none for the statically linked
  # release build, libc6 and the C++ runtime with KORVEX_STATIC_RUNTIME=OFF.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# The web build's package: the page's static folder (build-web/web) with the
# licence, as korvex-web-VERSION.zip beside the build, for any static server.
if(EMSCRIPTEN)
  set(KORVEX_WEB_TOP korvex-web-${PROJECT_VERSION})
  set(KORVEX_WEB_STAGE ${CMAKE_BINARY_DIR}/package-web)
  add_custom_target(korvex_web_zip ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVEX_WEB_STAGE}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KORVEX_WEB_DIR} ${KORVEX_WEB_STAGE}/${KORVEX_WEB_TOP}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${KORVEX_WEB_STAGE}/${KORVEX_WEB_TOP}/LICENSE
    COMMAND ${CMAKE_COMMAND} -E chdir ${KORVEX_WEB_STAGE}
            ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${KORVEX_WEB_TOP}.zip --format=zip ${KORVEX_WEB_TOP}
    VERBATIM)
  add_dependencies(korvex_web_zip korvex korvex-pack korvex-info korvex_web_page)
endif()
