# Packages made by `cpack` from the install rules.
#
# On Linux a Debian package tavorn_VERSION_ARCH.deb: /usr/bin/tavorn, the manual page
# and the licence as the package's copyright file.  For Windows a .zip: tavorn.exe,
# README.txt, LICENSE.txt and the manual page as plain text (tavorn.txt, made with
# nroff on the build machine), each text with "\r\n" line ends.

set(CPACK_PACKAGE_NAME tavorn)
set(CPACK_PACKAGE_VENDOR "the tavorn authors")
set(CPACK_PACKAGE_CONTACT "the tavorn authors <tavorn@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finds files by name in directory trees and inside LHA and ZIP archives")
set(CPACK_PACKAGE_DESCRIPTION
    "tavorn walks a directory tree and lists every file whose name matches a DOS
pattern, and every matching member of the LHA and ZIP archives it meets, reading
archive headers only.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # Texts for Windows users: "\r\n" line ends, as Notepad of old needs them.
  find_program(TAVORN_NROFF nroff)
  find_program(TAVORN_COL col)
  set(TAVORN_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/package-texts)
  set(TAVORN_MANUAL_COMMAND "")
  if(TAVORN_NROFF AND TAVORN_COL)
    set(TAVORN_MANUAL_COMMAND COMMAND sh -c
      "'${TAVORN_NROFF}' -man -Tascii '${PROJECT_SOURCE_DIR}/tavorn.1' | '${TAVORN_COL}' -bx | sed 's/$/\\r/' > '${TAVORN_WINDOWS_TEXTS}/tavorn.txt'")
  else()
    message(WARNING "nroff or col not found: the Windows package gets no tavorn.txt")
  endif()
  add_custom_command(
    OUTPUT ${TAVORN_WINDOWS_TEXTS}/README.txt ${TAVORN_WINDOWS_TEXTS}/LICENSE.txt
           ${TAVORN_WINDOWS_TEXTS}/tavorn.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVORN_WINDOWS_TEXTS}
    COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/README.md' > '${TAVORN_WINDOWS_TEXTS}/README.txt'"
    COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/LICENSE' > '${TAVORN_WINDOWS_TEXTS}/LICENSE.txt'"
    ${TAVORN_MANUAL_COMMAND}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/tavorn.1
    VERBATIM)
  add_custom_target(tavorn_package_texts ALL DEPENDS ${TAVORN_WINDOWS_TEXTS}/README.txt)
  install(TARGETS tavorn RUNTIME DESTINATION . COMPONENT tavorn)
  install(FILES ${TAVORN_WINDOWS_TEXTS}/README.txt ${TAVORN_WINDOWS_TEXTS}/LICENSE.txt
          DESTINATION . COMPONENT tavorn)
  if(TAVORN_MANUAL_COMMAND)
    install(FILES ${TAVORN_WINDOWS_TEXTS}/tavorn.txt DESTINATION . COMPONENT tavorn)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavorn-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the binary needs, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
