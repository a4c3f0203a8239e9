// read(2) and write(2) with a count of any size. Windows' _read and _write
// take an unsigned int and return an int, so there a larger count is cut to
// what an int holds, and the caller goes on with the rest as after any short
// read or write.
#ifndef VARNEK_PORT_IO_H
#define VARNEK_PORT_IO_H

#include <stddef.h>
#if defined(_WIN32)
#include <io.h>
#include <limits.h>
#else
#include <unistd.h>
#endif

inline ptrdiff_t port_read(int fd, void *to, size_t len) {
#if defined(_WIN32)
  return _read(fd, to, static_cast<unsigned>(len < INT_MAX ? len : INT_MAX));
#else
  return ::read(fd, to, len);
#endif
}

inline ptrdiff_t port_write(int fd, const void *from, size_t len) {
#if defined(_WIN32)
  return _write(fd, from, static_cast<unsigned>(len < INT_MAX ? len : INT_MAX));
#else
  return ::write(fd, from, len);
#endif
}

#endif
