# Install rules and packages: the binary, the man page and the docs.
include(GNUInstallDirs)

install(TARGETS korvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  # Windows has no man: ship the page as plain text, rendered on the build
  # machine.
  find_program(KORVEX_GROFF groff REQUIRED)
  set(KORVEX_MAN_TEXT ${CMAKE_BINARY_DIR}/korvex.txt)
  add_custom_command(OUTPUT ${KORVEX_MAN_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${KORVEX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/doc/korvex.1
            -DOUT=${KORVEX_MAN_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/RenderManText.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/korvex.1 ${PROJECT_SOURCE_DIR}/cmake/RenderManText.cmake
    VERBATIM)
  add_custom_target(korvex_man_text ALL DEPENDS ${KORVEX_MAN_TEXT})
  install(FILES ${KORVEX_MAN_TEXT} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES doc/korvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "korvex developers")
set(CPACK_PACKAGE_CONTACT "korvex developers <korvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "takes Z80-emulation AY music files apart into a descriptor and raw blocks")
set(CPACK_PACKAGE_DESCRIPTION
    "korvex reads an AY music file of the Z80-emulation type and writes a plain-text descriptor of its texts, songs and blocks, plus one raw binary file per distinct code or data block.")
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
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
