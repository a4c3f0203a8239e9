// Descriptors on anonymous memory files, for tests that hand a program's
// streams bytes of their choosing and read back what was written.
#ifndef VARNEK_TESTS_MEMORY_FILE_H
#define VARNEK_TESTS_MEMORY_FILE_H

#include <unistd.h>

#include "port/anonymous_file.h"

#include <string>

namespace varnek_test {

// A descriptor on a new file holding `bytes`, positioned at its start; -1 on failure.
inline int memory_file(const std::string &bytes) {
  const int fd = port_anonymous_file();
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Everything the file holds, from its start.
inline std::string contents(int fd) {
  std::string bytes;
  char buf[1 << 14];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  return bytes;
}

}  // namespace varnek_test

#endif
