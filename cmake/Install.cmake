# What `cmake --install` puts where, and the packages CPack makes of it: on Linux a
# Debian package, on Windows a zip archive. scripts/package.sh builds both.
include(GNUInstallDirs)

set(TALVERIN_PACKAGE_MAINTAINER "Talverin developers <talverin@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the Debian package")
# The project's home: the help address without its fragment.
string(REGEX REPLACE "#.*$" "" TALVERIN_HOMEPAGE "${TALVERIN_HELP_URL}")

set(CPACK_PACKAGE_NAME talverin)
set(CPACK_PACKAGE_VENDOR "Talverin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TALVERIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TALVERIN_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")

if(WIN32)
  # The archive: the two programs and a short README, in one folder.
  install(TARGETS talverin talverin-cli RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/README.txt
                 ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "talverin-${PROJECT_VERSION}-windows-x64")
  include(CPack)
  return()
endif()

# The program finds its helpers at <its own folder>/../libexec/talverin/, so the two
# folders must stay siblings.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_LIBEXECDIR STREQUAL "libexec")
  message(FATAL_ERROR "The programs look for their helpers in ../libexec/talverin next to bin/: "
                      "CMAKE_INSTALL_BINDIR must be bin and CMAKE_INSTALL_LIBEXECDIR libexec")
endif()
set(TALVERIN_HELPER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/talverin")
# Debian keeps a package's documents under its own name, whatever the project is called.
set(TALVERIN_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/talverin")

install(TARGETS talverin talverin-cli talverin-catalogue RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The helpers install themselves into ${TALVERIN_HELPER_DIR} (their own CMakeLists),
# the firewall helper with its polkit action. The probe helper gets CAP_NET_RAW from the
# Debian package's postinst; the firewall helper gets no capability at all (any local
# user could then change the firewall): the program starts it through pkexec.
set(_talverin_recommends "")
set(_talverin_postinst "")
if(TARGET talverin-probe)
  set(TALVERIN_PROBE_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/talverin/talverin-probe")
  configure_file(${PROJECT_SOURCE_DIR}/resources/linux/postinst.in ${CMAKE_BINARY_DIR}/package/postinst @ONLY)
  set(_talverin_postinst ${CMAKE_BINARY_DIR}/package/postinst)
  list(APPEND _talverin_recommends libcap2-bin)
endif()
if(TARGET talverin-firewall)
  list(APPEND _talverin_recommends pkexec polkitd)
endif()

# Everything the package carries that is built: scripts/package.sh builds this alone.
add_custom_target(talverin_packaged)
foreach(_program talverin talverin-cli talverin-catalogue talverin-probe talverin-firewall)
  if(TARGET ${_program})
    add_dependencies(talverin_packaged ${_program})
  endif()
endforeach()

# The menu entry and the icons.
install(FILES ${PROJECT_SOURCE_DIR}/resources/talverin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/talverin-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME talverin.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/talverin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# share/doc/talverin: the README, the copyright statement and, as Debian keeps it for a
# native package, the compressed changelog.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/resources/linux/copyright
        DESTINATION ${TALVERIN_DOC_DIR})
string(TIMESTAMP _talverin_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/package/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${TALVERIN_DOC_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVERIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TALVERIN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
if(_talverin_recommends)
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "${_talverin_recommends}")
endif()
if(_talverin_postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_talverin_postinst}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
file(READ ${PROJECT_SOURCE_DIR}/resources/linux/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
