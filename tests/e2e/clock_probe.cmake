# clock_probe: reads the BIOS tick count through the real terminal machine for
# clock_refresh_e2e_test.
add_executable(clock_probe ${CMAKE_CURRENT_LIST_DIR}/clock_probe.cpp)
target_link_libraries(clock_probe PRIVATE tivan_terminal)
add_dependencies(clock_refresh_e2e_test clock_probe)
target_compile_definitions(clock_refresh_e2e_test PRIVATE CLOCK_PROBE_BIN="$<TARGET_FILE:clock_probe>")
