// Runs the whole trovex in-process on memory files, so that a test can give
// it any input (and arm the heap's fault injector around it).
#ifndef VARNEK_TESTS_TROVEX_INPROCESS_H
#define VARNEK_TESTS_TROVEX_INPROCESS_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "filter/run.h"

namespace varnek_test {

inline int memory_file(const std::string &bytes) {
  const int fd = memfd_create("trovex", 0);
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

inline std::string contents(int fd) {
  std::string bytes;
  static char buf[1 << 16];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  return bytes;
}

struct Outcome {
  int status;
  std::string out, err;
};

// `out_fd` >= 0 replaces standard output (a closed descriptor, /dev/full).
inline Outcome trovex(const std::string &pattern, const std::string &mask, const std::string &input,
                      int out_fd = -1) {
  const int in = memory_file(input), err = memory_file("");
  const int out = out_fd >= 0 ? out_fd : memory_file("");
  const char *argv[] = {"trovex", pattern.c_str(), mask.c_str()};
  Outcome r{trovex_run(3, argv, in, out, err), out_fd >= 0 ? "" : contents(out), contents(err)};
  close(in);
  close(err);
  if (out_fd < 0) close(out);
  return r;
}

}  // namespace varnek_test

#endif
