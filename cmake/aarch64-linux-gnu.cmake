# Cross build for 64-bit ARM boards with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and multi-arch arm64 libraries
# (scripts/install-deps --aarch64). Test programs run under user-mode
# emulation; no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target come from the multi-arch directories;
# host programs (pkg-config, the emulator) from the host.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The programs load the multi-arch arm64 C library (/lib/ld-linux-aarch64.so.1,
# installed with the arm64 libraries). Not -L /usr/aarch64-linux-gnu: with the
# cross toolchain's copy of the C library, two threads contending for one
# mutex never finish under the emulator.
find_program(RACKFS_AARCH64_EMULATOR qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${RACKFS_AARCH64_EMULATOR}")
