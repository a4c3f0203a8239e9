// A pipe whose two ends close on exec, made at once by pipe2 where the system
// has it, and by pipe and fcntl where it has not (macOS), which is as good
// for a program that starts no other thread while it spawns.
#ifndef VARNEK_PORT_PIPE_H
#define VARNEK_PORT_PIPE_H

#include <fcntl.h>
#include <unistd.h>

inline int port_pipe_cloexec(int ends[2]) {
#if defined(VARNEK_HAVE_PIPE2)
  return pipe2(ends, O_CLOEXEC);
#else
  if (pipe(ends) != 0) return -1;
  if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  return 0;
#endif
}

#endif
