# 64-bit ARM (Raspberry Pi OS 64-bit, Pi 3/4/5 and most current boards).
set(tivan_deb_arch arm64)
set(tivan_triplet aarch64-linux-gnu)
set(tivan_processor aarch64)
# Under qemu, AddressSanitizer's shadow (tens of GB reserved) makes every
# program take minutes to start: the emulated tests run with UBSan alone.
set(TIVAN_SANITIZERS undefined)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
