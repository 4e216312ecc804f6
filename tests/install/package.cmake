# Builds the Debian package of the build tree BUILD_DIR into PKG_DIR and
# unpacks it under PKG_DIR/root, as the install tests expect it.
#   cmake -DBUILD_DIR=... -DPKG_DIR=... -DCPACK=... -DDPKG_DEB=... -P package.cmake
file(REMOVE_RECURSE ${PKG_DIR})
file(MAKE_DIRECTORY ${PKG_DIR})
# Under umask 077, so that the package's modes are seen not to depend on it.
execute_process(
  COMMAND sh -c "umask 077 && exec \"$0\" \"$@\"" ${CPACK}
          --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${PKG_DIR}
  WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_FILE ${PKG_DIR}/package.log ERROR_FILE ${PKG_DIR}/package.log
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(READ ${PKG_DIR}/package.log log)
  message(FATAL_ERROR "cpack failed (${rc}):\n${log}")
endif()
file(GLOB debs ${PKG_DIR}/*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one package in ${PKG_DIR}, found: ${debs}")
endif()
execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${PKG_DIR}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed (${rc})")
endif()
message(STATUS "built and unpacked ${debs}")
