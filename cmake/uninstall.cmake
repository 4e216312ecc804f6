# Removes what `cmake --install` installed, as listed in its manifest (the
# paths as installed, to which DESTDIR is prepended), and then the suite's
# own folders once they are empty.
#   DESTDIR=... cmake -DMANIFEST=build/make_install_manifest.txt -P cmake/uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} not found (run make install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders)
foreach(f ${files})
  set(path "$ENV{DESTDIR}${f}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  get_filename_component(dir_name "${dir}" NAME)
  if(dir_name STREQUAL "tivan")  # share/doc/tivan
    list(APPEND folders "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(dir ${folders})
  file(GLOB left "${dir}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
