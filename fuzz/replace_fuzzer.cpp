// Any mask applied to every match of any pattern in any text, and the notes
// on the two: each within its own text, and no more than the header says.
#include "fuzz/checks.h"

#include <cstring>

namespace {

void check_notes(const char *pattern, const char *mask) {
  PatNote notes[PAT_NOTES_MAX];
  size_t count = 0;
  const int16_t status = pat_notes(pattern, mask, notes, PAT_NOTES_MAX, &count);
  FUZZ_CHECK(status == (*pattern == '\0' ? PAT_EMPTY : PAT_OK));
  FUZZ_CHECK(count <= PAT_NOTES_MAX);
  for (size_t i = 0; i < count; ++i) {
    const char *text = notes[i].in_mask ? mask : pattern;
    FUZZ_CHECK(notes[i].at >= text && notes[i].at < text + std::strlen(text));
    FUZZ_CHECK(notes[i].text != nullptr && std::strchr(notes[i].text, '\n') == nullptr);
    for (size_t k = 0; k < i; ++k) FUZZ_CHECK(notes[k].text != notes[i].text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  varnek_fuzz::Fields in{data, size};
  const std::string pattern = in.next();
  const std::string mask = in.next();
  const std::string text = in.rest();
  if (!varnek_fuzz::within_bounds(pattern, text) || mask.size() > varnek_fuzz::kMaxMask) return 0;
  const size_t before = heap_bytes_in_use();
  check_notes(pattern.c_str(), mask.c_str());
  FUZZ_CHECK(heap_bytes_in_use() == before);
  PatNode *root = varnek_fuzz::checked_compile(pattern);
  if (root != nullptr) varnek_fuzz::check_replace_all(root, text, mask.c_str());
  varnek_fuzz::check_free(&root, before);
  return 0;
}
