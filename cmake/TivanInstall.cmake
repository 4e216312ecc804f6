# The programs' command line (--help, --version, from tivan_contract), the
# install rules and the Debian package. Included by the top-level CMakeLists
# after the programs' folders, so that their targets exist here.

set(TIVAN_INSTALLED_PROGRAMS tivanlog tivantime tivandemo tivand tivanview)
foreach(program tivanlog tivantime tivandemo tivand tivanview)
  target_link_libraries(${program} PRIVATE tivan_contract)
endforeach()

install(TARGETS ${TIVAN_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd user unit, its ExecStart pointing at the installed tivand. The
# path is only known at install time (cmake --install --prefix, or CPack's
# /usr), so the unit is written then, straight to its installed place (not
# into the build tree, which a root install would leave root's), and added to
# the install manifest as file(INSTALL) would.
install(CODE "
  set(tivan_unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/tivand.service\")
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/tivand.service\" unit)
  string(REGEX REPLACE \"ExecStart=[^ \n]*tivand\"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tivand\" unit \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${tivan_unit}\")
  file(WRITE \"\$ENV{DESTDIR}\${tivan_unit}\" \"\${unit}\")
  file(CHMOD \"\$ENV{DESTDIR}\${tivan_unit}\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${tivan_unit}\")
")

# The Debian package: `cpack -G DEB` in the build tree (`make package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tivan)
set(CPACK_PACKAGE_VENDOR "TIVAN")
set(CPACK_PACKAGE_CONTACT "TIVAN maintainers <tivan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "data logger and viewer, read timer and demo for the TIVAN 16-channel ADC card")
set(CPACK_PACKAGE_DESCRIPTION
    "tivanlog logs the card's 16 channels to a plain-text file through an 80x25\n\
colour text form and run screen; tivanview charts such a log on the\n\
terminal and exports it as statistics, CSV or SVG; tivantime times the\n\
driver's reads; tivandemo shows channel 0 and the trigger input; tivand is\n\
the resident driver (a simulated card by default) that the programs reach\n\
over a Unix-domain socket. Includes a systemd user unit for tivand.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The dependencies are the runtime libraries the binaries really link
# (ncursesw, tinfo, libc, libstdc++, libgpiod), found by dpkg-shlibdeps
# (dpkg-dev, which scripts/prereqs.sh installs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
