// The filter's whole run on any input bytes. With the mask '\0' every match
// is replaced by itself, so the output must be the input byte for byte, with
// a newline after a last line that had none; any other mask must end cleanly.
#include "fuzz/fuzz_input.h"
#include "fuzz/trovex_run.h"
#include "heap/heap.h"

using varnek_fuzz::Run;
using varnek_fuzz::run;

namespace {

// What a run wrote on standard error beside its notes, which come first and
// change neither the output nor the status.
std::string past_notes(const std::string &err) {
  size_t at = 0;
  while (err.compare(at, 6, "NOTE: ") == 0) {
    const size_t nl = err.find('\n', at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return err.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  varnek_fuzz::Fields fields{data, size};
  const std::string pattern = fields.next();
  const std::string mask = fields.next();
  const std::string input = fields.rest();
  if (pattern.size() > varnek_fuzz::kMaxPattern || mask.size() > varnek_fuzz::kMaxMask ||
      input.size() > 2 * varnek_fuzz::kMaxText || varnek_fuzz::repeat_count(pattern) > varnek_fuzz::kMaxRepeats)
    return 0;
  const size_t before = heap_bytes_in_use();

  const Run same = run(pattern, "\\0", input);
  FUZZ_CHECK(heap_bytes_in_use() == before);
  if (same.status == 2) {
    FUZZ_CHECK(same.out.empty() && !same.err.empty());
    return 0;
  }
  FUZZ_CHECK(same.status == 0 && past_notes(same.err).empty());
  std::string expected = input;
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  FUZZ_CHECK(same.out == expected);

  const Run any = run(pattern, mask, input);
  FUZZ_CHECK(heap_bytes_in_use() == before);
  FUZZ_CHECK(any.status == 0 || any.status == 1);
  FUZZ_CHECK((any.status == 1) == !past_notes(any.err).empty());
  return 0;
}
