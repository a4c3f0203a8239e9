// The capture summaries' arena and the epochs' keys.
#include "summaries.h"

#include <cstdlib>
#include <cstring>

namespace varnek {

namespace {

// Bit k is set when capture k was attempted after tick `clock`. If capture 1 ticked at 5 and
// capture 2 at 8, a clock of 5 gives only bit 2, since the comparison is strict.
uint16_t attempted_since(const CaptureSummaries &c, uint64_t clock) {
  uint16_t a = 0;
  if (c.clock == clock) return 0;
  for (int k = 1; k <= 9; ++k)
    if (c.attempt[k] > clock) a = static_cast<uint16_t>(a | 1u << k);
  return a;
}

}  // namespace

void summary_replay(CaptureSummaries &c, Search &s, const char *base, uint32_t summary) {
  if (summary == 0) return;
  const uint32_t *w = c.words + summary;
  const unsigned a = w[0] & kCaptureMask, u = (w[0] >> 10) & kCaptureMask;
  // The pairs are packed in capture order without an index, so the walk must count exactly those
  // that summarise wrote: attempted, and not unknown.
  const uint32_t *pair = w + 1;
  for (int k = 1; k <= 9; ++k) {
    const unsigned bit = 1u << k;
    if ((a & bit) == 0) continue;
    // Ticks even when no bound gets written, so that an exploration begun earlier and still under
    // way counts this attempt in its own summary.
    note_attempt(c, k);
    if ((u & bit) != 0) continue;
    if ((s.recorded & bit) == 0) {
      s.match->start[k] = base + pair[0];
      s.match->end[k] = base + pair[1];
      s.recorded |= bit;
    }
    // Steps past the pair even when the capture was already set; otherwise the next capture would
    // take its bounds.
    pair += 2;
  }
}

bool summarise(CaptureSummaries &c, BlockCount &blocks, const Search &s, const char *base, const StateStart &from,
               uint32_t earlier, uint32_t *out) {
  const unsigned a = attempted_since(c, from.clock);
  if (a == 0) {
    *out = 0;
    return true;
  }
  // For a capture set beforehand the record holds the older bounds, not those this exploration
  // met, so they start out as unknown.
  unsigned u = a & from.set_before;
  uint32_t earlier_start[10] = {}, earlier_end[10] = {};
  if (earlier != 0) {
    const uint32_t *w = c.words + earlier;
    const unsigned eu = (w[0] >> 10) & kCaptureMask;
    const uint32_t *pair = w + 1;
    for (int k = 1; k <= 9; ++k) {
      if ((w[0] & (1u << k)) == 0 || (eu & (1u << k)) != 0) continue;
      earlier_start[k] = pair[0];
      earlier_end[k] = pair[1];
      pair += 2;
    }
    // A bound stays unknown only if neither exploration knew it.
    u &= eu;
  }
  uint32_t w[19];
  size_t nw = 1;
  // With captures 1 and 3 attempted and 3 unknown, a is 10 and u is 8, so word 0 is 10 + 8 * 1024
  // = 8202, and one pair follows.
  w[0] = a | u << 10;
  for (int k = 1; k <= 9; ++k) {
    const unsigned bit = 1u << k;
    if ((a & bit) == 0 || (u & bit) != 0) continue;
    if ((from.set_before & bit) == 0) {
      w[nw++] = static_cast<uint32_t>(s.match->start[k] - base);
      w[nw++] = static_cast<uint32_t>(s.match->end[k] - base);
    } else {
      w[nw++] = earlier_start[k];
      w[nw++] = earlier_end[k];
    }
  }
  // Neighbouring states often made the same first writes: keep one copy.
  if (c.last != 0 && c.last + nw <= c.nwords && std::memcmp(c.words + c.last, w, nw * sizeof w[0]) == 0) {
    *out = static_cast<uint32_t>(c.last);
    return true;
  }
  if (c.nwords == 0) c.nwords = 1;  // index 0 means "no attempt"
  void *block = c.words;
  if (!grow_block(blocks, &block, &c.capacity, c.nwords + nw, sizeof(uint32_t))) return false;
  c.words = static_cast<uint32_t *>(block);
  std::memcpy(c.words + c.nwords, w, nw * sizeof w[0]);
  c.last = c.nwords;
  c.nwords += nw;
  *out = static_cast<uint32_t>(c.last);
  return true;
}

void summaries_free(CaptureSummaries &c) { std::free(c.words); }

bool epoch_follow_record(Epochs &e, const Search &s) {
  const PatMatch &r = *s.match;
  const auto set = static_cast<uint16_t>(s.recorded & e.refs);
  bool same = set == e.key_set;
  for (unsigned bits = set; same && bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    if (r.start[k] == e.key_start[k] && r.end[k] == e.key_end[k]) continue;
    const auto len = static_cast<size_t>(r.end[k] - r.start[k]);
    // Lengths are compared first, so memcmp stays within both captures.
    same = len == static_cast<size_t>(e.key_end[k] - e.key_start[k]) && std::memcmp(r.start[k], e.key_start[k], len) == 0;
  }
  if (same) return true;
  // The counter wrapped to 0: the caller gets false and the old key stays.
  if (++e.epoch == 0) return false;
  e.key_set = set;
  for (unsigned bits = set; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    e.key_start[k] = r.start[k];
    e.key_end[k] = r.end[k];
  }
  return true;
}

}  // namespace varnek
