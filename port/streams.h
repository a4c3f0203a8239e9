// The standard streams as a program of bytes wants them. On Windows a
// descriptor starts in text mode, which writes \r\n for \n, drops a CR before
// a \n read and ends the input at the first 0x1A byte as though it were its
// end; in binary mode bytes pass as they do elsewhere. A console there ends
// each line typed with CR LF, even in binary mode.
#ifndef VARNEK_PORT_STREAMS_H
#define VARNEK_PORT_STREAMS_H

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// Standard input, output and error in binary mode where a system has another.
inline void port_binary_streams() {
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
}

// Whether lines read from fd end in a CR that a console added before each
// newline (a Windows console; a pipe or file there adds none).
inline bool port_console_adds_cr([[maybe_unused]] int fd) {
#if defined(_WIN32)
  const intptr_t handle = _get_osfhandle(fd);
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
#else
  return false;
#endif
}

#endif
