/* Built against an installed VARNEK with a plain C compiler and pkg-config. */
#include <varnek.h>

#include <stdio.h>

int main(void) {
  PatNode *p = NULL;
  const char *errpos = NULL;
  PatMatch m;
  char *out = NULL;
  if (pat_compile("([A-Za-z]+) ([A-Za-z]+)", &p, &errpos) != PAT_OK) return 1;
  int ok = pat_search(p, "Ada Lovelace", 1, &m) == PAT_OK && pat_replace("\\2, \\1", m, &out) == PAT_OK;
  if (ok) puts(out);
  heap_free(out);
  return ok && pat_free(&p) == PAT_OK ? 0 : 1;
}
