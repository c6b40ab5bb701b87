# Cross-builds for 64-bit Arm Linux on a Debian x86-64 machine with the
# multiarch arm64 packages installed (tools/cross-test arm64 installs them),
# and runs what it builds (tests, test discovery) under qemu-user.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)

# Debian keeps arm64 libraries and their CMake packages in
# /usr/lib/aarch64-linux-gnu, beside the x86-64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# -L: the arm64 dynamic loader and C library the emulated programs load.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# pkg-config must read the arm64 .pc files only: left to its default search
# it finds the x86-64 libcurl first, and the link fails far from the cause.
# Libraries unpacked under a CMAKE_PREFIX_PATH entry count too (CMake adds
# their multiarch pkgconfig folder only to native builds). The environment
# is the process's: the file runs again for each compile check, which must
# see the same prefixes or it would drop them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_PREFIX_PATH)
set(feedsum_pkg_config_dirs /usr/lib/aarch64-linux-gnu/pkgconfig /usr/share/pkgconfig)
foreach(feedsum_prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND feedsum_pkg_config_dirs ${feedsum_prefix}/lib/aarch64-linux-gnu/pkgconfig)
endforeach()
list(JOIN feedsum_pkg_config_dirs ":" feedsum_pkg_config_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${feedsum_pkg_config_libdir}")

# Programs (pkg-config, node) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
