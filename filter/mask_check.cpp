#include "mask_check.h"

#include "engine.h"

#include <cstdlib>

namespace {

// One alternative's mask through both of the builder's passes: the hex
// digits are looked at only while it writes, so it must have room to.
int16_t replacement_fault(const char *mask, const PatMatch &match) {
  char local[256];
  size_t len = 0;
  int16_t status = pat_replace_into(mask, match, local, sizeof local, &len);
  if (status != PAT_OK || len <= sizeof local) return status;
  // Plain malloc: the heap's count and its fault injector stay the run's.
  auto *room = static_cast<char *>(std::malloc(len));
  if (room == nullptr) return PAT_OK;  // nothing learnt; the first match will tell
  status = pat_replace_into(mask, match, room, len, &len);
  std::free(room);
  return status;
}

}  // namespace

int16_t mask_fault(const PatNode *pattern, const char *mask) {
  if (pattern == nullptr || mask == nullptr) return PAT_OK;  // the first search reports these
  PatMatch match{};
  // The root's sequence is the chain of its top-level alternatives.
  int16_t alt = 0;
  for (const PatNode *branch = pattern->next; branch != nullptr; branch = branch->arg.chain, ++alt) {
    match.alt = alt;
    if (const int16_t status = replacement_fault(mask, match); status != PAT_OK) return status;
  }
  return PAT_OK;
}
