// Runs the whole trovex in-process on memory files, so that a test can give
// it any input (and arm the heap's fault injector around it).
#ifndef VARNEK_TESTS_TROVEX_INPROCESS_H
#define VARNEK_TESTS_TROVEX_INPROCESS_H

#include <unistd.h>

#include <string>

#include "filter/run.h"
#include "tests/memory_file.h"

namespace varnek_test {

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
