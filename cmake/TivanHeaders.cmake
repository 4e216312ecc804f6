# Who includes what is decided by the targets linked, not by one include
# path over the whole tree: tivan_headers(TARGET FOLDER...) lets TARGET and
# whatever links it include the headers of each FOLDER (a path under the
# source root) as "FOLDER/name.h", and nothing else. Each target gets a
# folder of its own in the build tree holding a link per FOLDER.
function(tivan_headers target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
