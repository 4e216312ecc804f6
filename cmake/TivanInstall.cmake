# The programs' command line (--help, --version), the install rules and the
# Debian package. Included by the top-level CMakeLists after the programs'
# folders, so that their targets exist here.

# The one place the version comes from: project(tivan VERSION ...).
add_library(tivan_args STATIC ${PROJECT_SOURCE_DIR}/platform/program_args.cpp)
target_compile_definitions(tivan_args PRIVATE TIVAN_VERSION="${PROJECT_VERSION}")
target_include_directories(tivan_args PUBLIC ${PROJECT_SOURCE_DIR})

set(TIVAN_INSTALLED_PROGRAMS)
foreach(program tivanlog tivantime tivandemo tivand tivanview)
  if(TARGET ${program})
    list(APPEND TIVAN_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()
foreach(program tivanlog tivantime tivandemo tivand tivanview)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE tivan_args)
  endif()
endforeach()

install(TARGETS ${TIVAN_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd user unit, its ExecStart pointing at the installed tivand. The
# path is only known at install time (cmake --install --prefix, or CPack's
# /usr), so the unit is written then.
set(TIVAN_UNIT_DIR lib/systemd/user)
install(CODE "
  string(MD5 tivan_unit_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(tivan_unit \"${PROJECT_BINARY_DIR}/unit/\${tivan_unit_key}/tivand.service\")
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/tivand.service\" unit)
  string(REGEX REPLACE \"ExecStart=[^ \n]*tivand\"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tivand\" unit \"\${unit}\")
  file(WRITE \"\${tivan_unit}\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TIVAN_UNIT_DIR}\" TYPE FILE
       FILES \"\${tivan_unit}\")
")

# The Debian package: `cpack -G DEB` in the build tree (`make package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tivan)
set(CPACK_PACKAGE_VENDOR "TIVAN")
set(CPACK_PACKAGE_CONTACT "TIVAN maintainers <tivan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "data logger, read-speed timer and demo for the TIVAN 16-channel ADC card")
set(CPACK_PACKAGE_DESCRIPTION
    "tivanlog logs the card's 16 channels to a plain-text file through an 80x25\n\
colour text form and run screen; tivantime times the driver's reads;\n\
tivandemo shows channel 0 and the trigger input; tivand is the resident\n\
driver (a simulated card by default) that the programs reach over a\n\
Unix-domain socket. Includes a systemd user unit for tivand.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  # The runtime libraries the binaries really link (ncursesw, tinfo, libc,
  # libstdc++, and libgpiod when the GPIO trigger is built in).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6")
  if(TARGET PkgConfig::GPIOD OR GPIOD_FOUND OR LIBGPIOD_FOUND)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgpiod2")
  endif()
endif()
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
