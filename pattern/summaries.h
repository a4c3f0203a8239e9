// The memo's capture summaries and epochs: what lets a state's exploration
// be skipped while the record comes out as the exploration would have left
// it (see memo.cpp, "Captures" and "Back-references"). Tested by
// tests/summaries_test.cpp. Callers of the library use varnek.h.
#ifndef VARNEK_SUMMARIES_H
#define VARNEK_SUMMARIES_H

#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "search.h"

namespace varnek {

// Every capture's attempt, written or not, is a tick: a state's exploration
// attempted capture k when attempt[k] is later than the tick it began at.
// A summary is an index into `words`: word 0 of it holds the attempted
// captures and, ten bits up, those whose bounds are unknown; then start and
// end of each other attempted one, as offsets from the text's start. Index 0
// stands for "no attempt".
struct CaptureSummaries {
  uint64_t clock = 0;
  uint64_t attempt[10] = {};
  uint32_t *words = nullptr;
  size_t nwords = 0, capacity = 0;
  size_t last = 0;  // the newest summary, which a neighbouring state often repeats
};

inline constexpr uint32_t kCaptureMask = 0x3FF;

inline void note_attempt(CaptureSummaries &c, int k) { c.attempt[k] = ++c.clock; }

// A state's exploration begins: the tick, the captures already set, and the epoch.
struct StateStart {
  uint64_t clock;
  uint16_t set_before;
  uint32_t epoch;
};

// The captures whose attempts a summary holds.
inline uint16_t summary_attempted(const CaptureSummaries &c, uint32_t summary) {
  return summary == 0 ? 0 : static_cast<uint16_t>(c.words[summary] & kCaptureMask);
}

// Whether a summary can stand for its exploration with the captures
// `recorded` set: every capture whose bounds it does not know is set.
inline bool summary_serves(const CaptureSummaries &c, uint32_t summary, unsigned recorded) {
  return summary == 0 || ((c.words[summary] >> 10) & kCaptureMask & ~recorded) == 0;
}

// Replays a summary into s's record, as its exploration would have written
// it: each attempt ticks, each known bound fills a capture still unset.
void summary_replay(CaptureSummaries &c, Search &s, const char *base, uint32_t summary);

// The summary of the exploration that began at `from`, merged with
// `earlier`, the summary of an earlier exploration of the same state (the
// same attempts, possibly other bounds known); 0 when it attempted nothing.
// False when the arena cannot grow.
bool summarise(CaptureSummaries &c, BlockCount &blocks, const Search &s, const char *base, const StateStart &from,
               uint32_t earlier, uint32_t *out);

void summaries_free(CaptureSummaries &c);

// The setting of the captures that back-references read (bit k of refs),
// and what they held when the current epoch began.
struct Epochs {
  uint16_t refs = 0;
  uint16_t key_set = 0;
  const char *key_start[10] = {}, *key_end[10] = {};
  uint32_t epoch = 1;
};

// Moves to a new epoch where those captures are set otherwise, or hold other
// bytes, than when the current one began. False when the epochs ran out.
bool epoch_follow_record(Epochs &e, const Search &s);

}  // namespace varnek

#endif
