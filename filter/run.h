/* The whole trovex run, on any three descriptors, so that tests can run it
 * in-process (with the heap's fault injector armed, for instance). */
#ifndef VARNEK_FILTER_RUN_H
#define VARNEK_FILTER_RUN_H

// trovex PATTERN MASK [OPTION...] [FILE...], or --help or --version alone:
// argv[0] is the program's name; `in` is standard input, for "-" and for a
// call without files. Returns the exit status: 2 for the usage text, an
// unknown option or a failed compile, 1 after any SERIOUS message, else 0.
int trovex_run(int argc, const char *const argv[], int in, int out, int err);

#endif
