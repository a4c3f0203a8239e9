/* varnek(3)'s replace-all example, compiled as the page prints it, with the
 * names it takes from the page's first example (p) and its text (line, len):
 *   man_replace_all PATTERN LINE
 * writes what the example writes, and exits with 0 when its st is PAT_OK. */
#include <varnek.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  PatNode *p = NULL;
  const char *errpos = NULL;
  if (argc != 3 || pat_compile(argv[1], &p, &errpos) != PAT_OK) return 2;
  const char *line = argv[2];
  const size_t len = strlen(line);
#include "varnek3_replace_all.inc"
  pat_free(&p);
  return st == PAT_OK ? 0 : 1;
}
