/* Every match of a text replaced in one call, through an output buffer of
 * any size: a call that fills it returns PAT_FULL, and the next one goes on.
 *   replace_all PATTERN MASK TEXT   prints TEXT with every match replaced */
#include <varnek.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: replace_all PATTERN MASK TEXT\n");
    return 2;
  }
  PatNode *pattern = NULL;
  const char *errpos = NULL;
  if (pat_compile(argv[1], &pattern, &errpos) != PAT_OK) {
    fprintf(stderr, "replace_all: the pattern does not compile\n");
    return 2;
  }
  PatReplaceAll all;
  pat_replace_all_begin(&all, pattern, argv[2], argv[3], strlen(argv[3]), 1);
  /* Small on purpose, to show the resumption; a replacement that needs more
     room at once says so in all.need. */
  size_t cap = 8;
  char *buf = malloc(cap);
  int16_t status = PAT_FULL;
  while (status == PAT_FULL && buf != NULL) {
    size_t written = 0;
    status = pat_replace_all(&all, buf, cap, &written);
    fwrite(buf, 1, written, stdout);
    if (status == PAT_FULL && all.need > cap) {
      char *bigger = realloc(buf, all.need);
      if (bigger == NULL) break;
      buf = bigger;
      cap = all.need;
    }
  }
  putchar('\n');
  free(buf);
  pat_replace_all_end(&all);
  pat_free(&pattern);
  if (status != PAT_OK) {
    fprintf(stderr, "replace_all: status %d in the %s\n", status, all.in_search ? "search" : "replacement");
    return 1;
  }
  return 0;
}
