# Shared by the Linux cross toolchains beside it: Debian's cross compilers
# (g++-TRIPLE), the target's system root where they put it (/usr/TRIPLE), and
# qemu-user as the emulator, through which CTest runs every test program and
# the tests start the programs they run. The including file sets
# VARNEK_TRIPLE (aarch64-linux-gnu), CMAKE_SYSTEM_PROCESSOR and, for a target
# the host cannot run itself, VARNEK_QEMU (qemu-aarch64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VARNEK_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VARNEK_TRIPLE}-g++)

set(VARNEK_SYSROOT /usr/${VARNEK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VARNEK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target outside its system root (GoogleTest) are
# named by CMAKE_PREFIX_PATH, which is searched before the host's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config looks only where Debian puts the target's .pc files (its
# libedit-dev:ARCH), so that the host's libedit is never taken for the
# target's: without the target's, line editing is off.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VARNEK_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(VARNEK_QEMU)
  find_program(VARNEK_QEMU_PATH ${VARNEK_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEK_QEMU_PATH} -L ${VARNEK_SYSROOT})
endif()
