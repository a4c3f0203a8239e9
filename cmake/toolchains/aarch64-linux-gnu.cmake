# 64-bit ARM, little-endian, without SSE2: cmake --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(VARNEK_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNEK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
