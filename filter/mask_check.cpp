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

// Where the mask alternative after the one at `text` begins, by the
// builder's own rule of selection (a bar with a backslash before it
// separates nothing); null after the last.
const char *next_alternative(const char *text) {
  const char *q = text;
  while (*q != '\0' && *q != '|') q += (q[0] == '\\' && q[1] == '|') ? 2 : 1;
  return *q == '|' ? q + 1 : nullptr;
}

}  // namespace

int16_t mask_fault(const PatNode *pattern, const char *mask) {
  if (pattern == nullptr || mask == nullptr) return PAT_OK;  // the first search reports these
  // Each alternative is handed to the builder as a mask of its own, as the
  // first: the builder selects alternative k by walking past k bars, and a
  // pattern of thousands of alternatives beside as long a mask would cost
  // their square. trovex leaves the option table as it starts, with the
  // mask's alternatives on, so the two read the same bytes.
  const PatMatch match{0, {}, {}};
  const char *text = mask;
  // The root's sequence is the chain of its top-level alternatives; those
  // past the mask's last alternative select the last.
  for (const PatNode *branch = pattern->next; branch != nullptr && text != nullptr; branch = branch->arg.chain) {
    if (const int16_t status = replacement_fault(text, match); status != PAT_OK) return status;
    text = next_alternative(text);
  }
  return PAT_OK;
}
