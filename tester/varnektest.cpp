// varnektest: try patterns, masks and texts by hand. Of its arguments only a
// lone --help or --version means anything; any others are ignored.
#include "dialogue.h"
#include "diag/diag.h"

#include <unistd.h>

int main(int argc, char **argv) {
  const int answered = answer_help_or_version(argc, argv, "varnektest", kTesterHelp, STDOUT_FILENO, STDERR_FILENO);
  return answered >= 0 ? answered : run_dialogue(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
