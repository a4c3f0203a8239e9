/* The C interface in one page: compile, search, replace, release.
 *   first_match PATTERN MASK TEXT   prints the replacement of the first match */
#include <varnek.h>

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: first_match PATTERN MASK TEXT\n");
    return 2;
  }
  PatNode *pattern = NULL;
  const char *errpos = NULL;
  int16_t status = pat_compile(argv[1], &pattern, &errpos);
  if (status != PAT_OK) {
    /* errpos points into the pattern for a syntax error (2 to 9) */
    fprintf(stderr, "first_match: status %d at byte %ld of the pattern\n", status,
            errpos ? (long)(errpos - argv[1]) : -1L);
    return 2;
  }

  int code = 1;
  PatMatch match;
  status = pat_search(pattern, argv[3], 1, &match);
  if (status == PAT_OK) {
    char *text = NULL;
    status = pat_replace(argv[2], match, &text);
    if (status == PAT_OK) {
      printf("%.*s[%s]%s\n", (int)(match.start[0] - argv[3]), argv[3], text, match.end[0]);
      heap_free(text); /* replacement texts come from the library's heap */
      code = 0;
    } else {
      fprintf(stderr, "first_match: the mask gave status %d\n", status);
      code = 2;
    }
  } else if (status == PAT_NOMATCH) {
    printf("no match\n");
  }
  pat_free(&pattern);
  return code;
}
