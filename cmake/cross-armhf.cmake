# 32-bit ARM, hard float (Raspberry Pi OS 32-bit, most ARMv7 boards).
set(tivan_deb_arch armhf)
set(tivan_triplet arm-linux-gnueabihf)
set(tivan_processor arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
