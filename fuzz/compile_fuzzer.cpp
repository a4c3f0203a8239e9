// Any pattern compiles or is refused, and its release gives back every byte.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;  // longer patterns add time, not coverage
  varnek_fuzz::Fields in{data, size};
  const std::string pattern = in.next();
  const size_t before = heap_bytes_in_use();
  int16_t normal;
  PatNode *root = varnek_fuzz::checked_compile(pattern, &normal);
  varnek_fuzz::check_free(&root, before);
  // One allocation of the compile fails, chosen by the input.
  const unsigned long n = 1 + (size == 0 ? 0 : data[size - 1]) % 64;
  varnek_fuzz::check_compile_out_of_memory(pattern, n, normal);
  return 0;
}
