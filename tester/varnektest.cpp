// varnektest: try patterns, masks and texts by hand. It takes no arguments.
#include "dialogue.h"

#include <unistd.h>

int main() { return run_dialogue(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO); }
