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
#include <sys/stat.h>
#else
#include <poll.h>
#include <sys/stat.h>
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

// Whether fd reads a regular file, whose reads return at once, never waiting
// for a writer.
inline bool port_is_regular_file(int fd) {
#if defined(_WIN32)
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// Whether a read of fd would return at once: input, its end or an error is
// waiting. Where the system cannot tell without reading (Windows), it says
// no, so that a caller treats the read as one that may wait.
inline bool port_input_ready(int fd) {
#if defined(_WIN32)
  (void)fd;
  return false;
#else
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
#endif
}

#endif
