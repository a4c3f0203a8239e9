// The search and replacement checks under any setting of the option flags.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  varnek_fuzz::Fields in{data, size};
  const uint16_t flags = in.flags();
  const std::string pattern = in.next();
  const std::string mask = in.next();
  const std::string text = in.rest();
  if (!varnek_fuzz::within_bounds(pattern, text) || mask.size() > varnek_fuzz::kMaxMask) return 0;
  // Bits 12..15 must be ignored, so they are passed on as they came.
  const uint16_t now = pat_options(flags, 0xFFFF);
  FUZZ_CHECK(now == (flags & 0xFFF));
  const size_t before = heap_bytes_in_use();
  PatNode *root = varnek_fuzz::checked_compile(pattern);
  if (root != nullptr) {
    varnek_fuzz::check_search(root, text);
    varnek_fuzz::check_first_candidate(root, text);
    varnek_fuzz::check_replace_all(root, text, mask.c_str());
  }
  varnek_fuzz::check_free(&root, before);
  pat_options(0xFFF, 0);
  return 0;
}
