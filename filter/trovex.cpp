// trovex PATTERN MASK: a filter that replaces every match in each line.
// SIGPIPE stays at its default, so the filter ends at once when its reader goes away.
#include "run.h"

#include <unistd.h>

int main(int argc, char **argv) {
  return trovex_run(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
