// varnektest: try patterns, masks and texts by hand. Of its arguments only a
// lone --help or --version means anything; any others are ignored.
// Its streams carry bytes exactly, in binary mode where a system has a text
// mode; what a console adds to each line typed is taken off again.
#include "dialogue.h"
#include "diag/diag.h"
#include "port/streams.h"

#include <unistd.h>

int main(int argc, char **argv) {
  port_binary_streams();
  const int answered = answer_help_or_version(argc, argv, "varnektest", kTesterHelp, STDOUT_FILENO, STDERR_FILENO);
  return answered >= 0 ? answered
                       : run_dialogue(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, port_console_adds_cr(STDIN_FILENO));
}
