# IBM Z, 64-bit big-endian: cmake --toolchain cmake/toolchains/s390x-linux-gnu.cmake
set(VARNEK_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VARNEK_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
