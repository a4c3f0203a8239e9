/* Compiled as C11: the public header must need nothing from C++. */
#include "varnek.h"

int main(void) {
  PatNode *root = NULL;
  const char *errpos = NULL;
  PatMatch match;
  char *out = NULL;
  int ok = pat_compile("(a+)b", &root, &errpos) == PAT_OK
        && pat_search(root, "xaab", 1, &match) == PAT_OK
        && pat_replace("<\\1>", match, &out) == PAT_OK
        && out[0] == '<' && out[1] == 'a' && out[2] == 'a' && out[3] == '>' && out[4] == '\0';
  heap_free(out);
  ok = ok && pat_free(&root) == PAT_OK && root == NULL && pat_options(0, 0) == 0xFFF;
  /* 4 is a bounded repeat's fault from a compile, a slice's from a replacement. */
  ok = ok && pat_status_message(PAT_FOR_COMPILE, PAT_ERANGE)[0] == 'm'
          && pat_status_message(PAT_FOR_REPLACE, PAT_ERANGE)[0] == 'M';
  {
    PatNote notes[PAT_NOTES_MAX];
    size_t count = 0;
    const char *pattern = "a\\d";
    ok = ok && pat_notes(pattern, "$1", notes, PAT_NOTES_MAX, &count) == PAT_OK && count == 2
            && notes[0].at == pattern + 1 && !notes[0].in_mask && notes[1].in_mask;
  }
  return ok ? 0 : 1;
}
