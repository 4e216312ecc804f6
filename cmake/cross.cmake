# A cross build for a Debian architecture (make ... ARCH=armhf|arm64): the
# release's cross compiler (g++-TRIPLET) and the architecture's own -dev
# packages installed beside the machine's (dpkg --add-architecture,
# libfoo-dev:ARCH). Included by cmake/cross-ARCH.cmake, which sets
# tivan_deb_arch, tivan_triplet and tivan_processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${tivan_processor})
set(CMAKE_CXX_COMPILER ${tivan_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${tivan_triplet})
# The architecture's libraries only, never the machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${tivan_triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The package's architecture (cpack would name the machine's).
set(TIVAN_DEB_ARCH ${tivan_deb_arch})
# The architecture's programs run through qemu-user (binfmt_misc), where
# LeakSanitizer cannot work (it stops threads with ptrace): every test run,
# its discovery included, checks no leaks there.
# TIVAN_EMULATED tells the few tests whose subject qemu-user itself gets in
# the way of (a file size limit that its own files fall under) to skip.
set(CMAKE_CROSSCOMPILING_EMULATOR env ASAN_OPTIONS=detect_leaks=0 TIVAN_EMULATED=1)
