// trovex PATTERN MASK: a filter that replaces every match in each line.
// SIGPIPE stays at its default, so the filter ends at once when its reader goes away.
// Its streams carry bytes exactly, in binary mode where a system has a text mode.
#include "run.h"
#include "port/streams.h"

#include <unistd.h>

int main(int argc, char **argv) {
  port_binary_streams();
  return trovex_run(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
