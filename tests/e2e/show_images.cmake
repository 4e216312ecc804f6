# show_images: draws every screen image through the real terminal machine for
# screens_e2e_test.
add_executable(show_images ${CMAKE_CURRENT_LIST_DIR}/show_images.cpp)
target_link_libraries(show_images PRIVATE tivan_screens tivan_terminal)
add_dependencies(screens_e2e_test show_images)
target_compile_definitions(screens_e2e_test PRIVATE SHOW_IMAGES_BIN="$<TARGET_FILE:show_images>")
