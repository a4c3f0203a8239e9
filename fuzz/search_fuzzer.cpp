// Any pattern searched on any text, from a line's start and from inside one.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  varnek_fuzz::Fields in{data, size};
  const std::string pattern = in.next();
  const std::string text = in.rest();
  if (!varnek_fuzz::within_bounds(pattern, text)) return 0;
  const size_t before = heap_bytes_in_use();
  PatNode *root = varnek_fuzz::checked_compile(pattern);
  if (root != nullptr) {
    varnek_fuzz::check_search(root, text);
    varnek_fuzz::check_first_candidate(root, text);
  }
  varnek_fuzz::check_free(&root, before);
  return 0;
}
