// A descriptor on a new file that no name reaches, read and written like any
// file: memfd_create where the system has it (Linux), else an unlinked
// temporary file from tmpfile. -1 on failure.
#ifndef VARNEK_PORT_ANONYMOUS_FILE_H
#define VARNEK_PORT_ANONYMOUS_FILE_H

#include <stdio.h>
#include <unistd.h>
#if defined(VARNEK_HAVE_MEMFD_CREATE)
#include <sys/mman.h>
#endif

inline int port_anonymous_file() {
#if defined(VARNEK_HAVE_MEMFD_CREATE)
  return memfd_create("varnek", 0);
#else
  FILE *f = tmpfile();
  if (f == nullptr) return -1;
  const int fd = dup(fileno(f));
  fclose(f);
  return fd;
#endif
}

#endif
