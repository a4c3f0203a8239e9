// The filter's whole run in-process, on memory files, for the fuzz targets
// that drive trovex.
#ifndef VARNEK_FUZZ_TROVEX_RUN_H
#define VARNEK_FUZZ_TROVEX_RUN_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "filter/run.h"
#include "fuzz/fuzz_input.h"

namespace varnek_fuzz {

// Each run puts its input in an anonymous memory file, hands the filter that file and two empty
// ones, then reads both back as strings.
inline int memory_file(const std::string &bytes) {
  const int fd = memfd_create("fuzz", 0);
  FUZZ_CHECK(fd >= 0);
  // A short write fails the check too; an empty string passes with 0 == 0.
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

inline std::string contents(int fd) {
  std::string bytes;
  char buf[4096];
  // Writes through this descriptor moved its offset, so reading without the rewind would miss
  // them.
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  return bytes;
}

struct Run {
  int status;
  std::string out, err;
};

inline Run run(const std::string &pattern, const std::string &mask, const std::string &input) {
  const int in = memory_file(input), out = memory_file(""), err = memory_file("");
  const char *argv[] = {"trovex", pattern.c_str(), mask.c_str()};
  // Braced initializers are evaluated left to right, so the filter has returned before either
  // output is read.
  Run r{trovex_run(3, argv, in, out, err), contents(out), contents(err)};
  close(in);
  close(out);
  close(err);
  return r;
}

}  // namespace varnek_fuzz

#endif
