// The levelled bitmap's making and release; its reads and writes are inline
// in bitmap.h, where the memo's give-back loop needs them.
#include "bitmap.h"

#include <cstdlib>

namespace varnek {

bool bitmap_make(BlockCount &count, Bitmap &b, size_t bits, bool stamped) {
  if (b.levels != 0) return true;
  size_t words[kLevels], total = 0;
  int levels = 0;
  for (size_t n = bits; levels < kLevels; ++levels) {
    words[levels] = (n + 63) / 64;
    total += words[levels] + (stamped ? (stamp_count(words[levels]) + 1) / 2 : 0);
    if (words[levels] == 1) {
      ++levels;
      break;
    }
    n = words[levels];
  }
  auto *block = static_cast<uint64_t *>(take_block(count, total, sizeof(uint64_t)));
  if (block == nullptr) return false;
  for (int l = 0; l < levels; ++l) {
    b.words[l] = block;
    b.nwords[l] = static_cast<uint32_t>(words[l]);
    block += words[l];
    if (stamped) {
      b.stamps[l] = reinterpret_cast<uint32_t *>(block);
      block += (stamp_count(words[l]) + 1) / 2;
    }
  }
  b.levels = levels;
  return true;
}

void bitmap_free(Bitmap &b) { std::free(b.words[0]); }

}  // namespace varnek
