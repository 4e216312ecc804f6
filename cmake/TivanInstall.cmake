# The programs' command line (--help, --version, from tivan_contract), the
# install rules and the Debian package. Included by the top-level CMakeLists
# after the programs' folders, so that their targets exist here.

set(TIVAN_INSTALLED_PROGRAMS tivanlog tivantime tivandemo tivand tivanview tivanpub)
foreach(program ${TIVAN_INSTALLED_PROGRAMS})
  target_link_libraries(${program} PRIVATE tivan_contract)
endforeach()

# Folders 0755 and files 0644 (programs 0755) whatever the umask of the
# install or of cpack: install(FILES/TARGETS) set the files' modes, and the
# folders are made first (cmake/install_folders.cmake.in).
set(TIVAN_INSTALL_FOLDERS
    ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_MANDIR}/man5 lib/systemd/user)
string(REPLACE ";" " " TIVAN_INSTALL_FOLDERS "${TIVAN_INSTALL_FOLDERS}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_folders.cmake.in
               ${CMAKE_BINARY_DIR}/install_folders.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install_folders.cmake)

install(TARGETS ${TIVAN_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (make install, the package) drops the compilers'
# .comment notes too, which strip keeps.
if(CMAKE_OBJCOPY)
  foreach(program ${TIVAN_INSTALLED_PROGRAMS})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR \"objcopy --remove-section=.comment ${program} failed\")
        endif()
      endif()")
  endforeach()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who builds the package: its Maintainer field and the changelog's author.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(tivan_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(tivan_default_maintainer "TIVAN developers <tivan@example.org>")
endif()
set(TIVAN_MAINTAINER "${tivan_default_maintainer}" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\" (default from DEBFULLNAME and DEBEMAIL)")
if(NOT TIVAN_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+\\.[^<> ]+>$")
  message(FATAL_ERROR "TIVAN_MAINTAINER \"${TIVAN_MAINTAINER}\" is not \"Name <address>\" "
                      "(make MAINTAINER=\"Name <address>\" or cmake -DTIVAN_MAINTAINER=...)")
endif()

# The copyright file in Debian's machine-readable format, from LICENSE (MIT),
# and the changelog a native package carries; both under share/doc/tivan.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" license "${license}")
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tivan

Files: *
Copyright: ${holder}
License: MIT
 ${license}
")
configure_file(${PROJECT_SOURCE_DIR}/contrib/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
  COMMENT "Debian changelog")
add_custom_target(tivan_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd user units, tivand's and the templates of tivanpub and tivanlog
# (cmake/install_unit.cmake.in).
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_unit.cmake.in
               ${CMAKE_BINARY_DIR}/install_unit.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install_unit.cmake)

# The Debian package: `cpack -G DEB` in the build tree (`make package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tivan)
set(CPACK_PACKAGE_VENDOR "TIVAN")
set(CPACK_PACKAGE_CONTACT "${TIVAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "data logger and viewer, read timer and demo for the TIVAN 16-channel ADC card")
set(CPACK_PACKAGE_DESCRIPTION
    "tivanlog logs the card's 16 channels to a plain-text file through an 80x25\n\
colour text form and run screen; tivanview charts such a log on the\n\
terminal and exports it as statistics, CSV or SVG; tivantime times the\n\
driver's reads; tivandemo shows channel 0 and the trigger input; tivand is\n\
the resident driver (a simulated card by default) that the programs reach\n\
over a Unix-domain socket; tivanpub publishes a log's rows to an MQTT\n\
broker. Includes systemd user units for tivand, tivanpub and tivanlog.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_folders.cmake)
# The dependencies are the runtime libraries the binaries really link
# (ncursesw, tinfo, libc, libstdc++, libgpiod), found by dpkg-shlibdeps
# (dpkg-dev, which scripts/prereqs.sh installs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TIVAN_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TIVAN_DEB_ARCH})
endif()
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
