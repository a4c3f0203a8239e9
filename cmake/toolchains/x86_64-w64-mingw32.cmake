# 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix, whose
# POSIX threads std::thread needs), its programs run by wine where tests ask
# for them: cmake --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Every program links its runtime (libstdc++, libgcc, winpthread) in, so that
# an .exe runs alone, without the toolchain's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# No libedit for Windows: pkg-config finds nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(VARNEK_WINE_PATH wine)
if(VARNEK_WINE_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEK_WINE_PATH})
endif()
