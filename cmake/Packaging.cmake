# Packages made by `cpack` from the install rules.
#
# On Linux a Debian package tavorn_VERSION_ARCH.deb: /usr/bin/tavorn, the manual page
# (compressed), the licence as the package's copyright file and a changelog.  Its
# Maintainer is whoever builds and answers for the package: TAVORN_DEB_MAINTAINER, or
# else DEBFULLNAME and DEBEMAIL from the environment, as Debian's own tools take them.
# For Windows a .zip: tavorn.exe, a readme for Windows users (README.txt, from
# cmake/README-windows.txt.in: what tavorn is, installing from the zip, the manual),
# LICENSE.txt and the manual for Windows users (tavorn.txt, from tavorn-windows.txt),
# each text plain ASCII with "\r\n" line ends.

set(CPACK_PACKAGE_NAME tavorn)
set(CPACK_PACKAGE_VENDOR "the tavorn authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finds files by name in directory trees and inside LHA and ZIP archives")
set(CPACK_PACKAGE_DESCRIPTION
    "tavorn walks a directory tree and lists every file whose name matches a
DOS pattern, and every matching member of the LHA and ZIP archives it
meets, reading archive headers only.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # Texts for Windows users: "\r\n" line ends, as Notepad of old needs them.
  set(TAVORN_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/package-texts)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/README-windows.txt.in
                 ${CMAKE_BINARY_DIR}/README-windows.txt @ONLY)
  add_custom_command(
    OUTPUT ${TAVORN_WINDOWS_TEXTS}/README.txt ${TAVORN_WINDOWS_TEXTS}/LICENSE.txt
           ${TAVORN_WINDOWS_TEXTS}/tavorn.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVORN_WINDOWS_TEXTS}
    COMMAND sh -c "sed 's/$/\\r/' '${CMAKE_BINARY_DIR}/README-windows.txt' > '${TAVORN_WINDOWS_TEXTS}/README.txt'"
    COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/LICENSE' > '${TAVORN_WINDOWS_TEXTS}/LICENSE.txt'"
    COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/tavorn-windows.txt' > '${TAVORN_WINDOWS_TEXTS}/tavorn.txt'"
    DEPENDS ${CMAKE_BINARY_DIR}/README-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/tavorn-windows.txt
    VERBATIM)
  add_custom_target(tavorn_package_texts ALL DEPENDS ${TAVORN_WINDOWS_TEXTS}/README.txt)
  install(TARGETS tavorn RUNTIME DESTINATION . COMPONENT tavorn)
  install(FILES ${TAVORN_WINDOWS_TEXTS}/README.txt ${TAVORN_WINDOWS_TEXTS}/LICENSE.txt
          ${TAVORN_WINDOWS_TEXTS}/tavorn.txt DESTINATION . COMPONENT tavorn)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavorn-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  set(TAVORN_DEB_MAINTAINER "" CACHE STRING
      "Maintainer of the .deb, \"Name <address>\"; empty: DEBFULLNAME <DEBEMAIL>")
  set(TAVORN_MAINTAINER "${TAVORN_DEB_MAINTAINER}")
  if(NOT TAVORN_MAINTAINER AND DEFINED ENV{DEBEMAIL})
    set(TAVORN_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    string(STRIP "${TAVORN_MAINTAINER}" TAVORN_MAINTAINER)
  endif()
  if(TAVORN_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVORN_MAINTAINER}")
    # A native package's changelog, signed by the maintainer and compressed like the
    # manual page.
    configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
      COMMAND sh -c "gzip -9n -c '${CMAKE_BINARY_DIR}/changelog' > '${CMAKE_BINARY_DIR}/changelog.gz'"
      DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
    add_custom_target(tavorn_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    message(STATUS "No maintainer for the .deb: cpack makes none until "
                   "-DTAVORN_DEB_MAINTAINER='Name <address>' or DEBFULLNAME and DEBEMAIL are given")
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the binary needs, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
