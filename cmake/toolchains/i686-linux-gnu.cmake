# 32-bit x86 at Debian's i386 baseline (i686, no SSE2), run by the x86-64
# host itself: cmake --toolchain cmake/toolchains/i686-linux-gnu.cmake
set(VARNEK_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
