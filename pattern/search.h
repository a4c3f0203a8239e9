// What one search carries through its trials, shared by the engines: the
// node walk (walk.cpp), the flat program (program_run.h) and the memo of
// explored states (memo.cpp). The driver (search.cpp) makes one per search.
// Callers of the library use varnek.h.
#ifndef VARNEK_SEARCH_H
#define VARNEK_SEARCH_H

#include <cstdint>

#include "nodes.h"

namespace varnek {

struct Memo;

// Statuses that never leave the library. A trial that returns one of them
// is run again from its start with a cleared record, which makes the switch
// exact: kRestart when the walk or the program has used up the credit (the
// trial is run again with the memo), kFallback when the memo could not have
// the memory it needed (the trial is run again without it). Both lie above
// every public status, which one comparison tells apart.
inline constexpr int16_t kRestart = 0x7F01;
inline constexpr int16_t kFallback = 0x7F02;

// An empty iteration of an unbounded repeat stands for endless ones: the
// count is then past any minimum however much is given back.
inline constexpr int64_t kUnbounded = INT64_MAX / 2;

struct Search {
  const char *end;        // the end of the text: no byte here or beyond is read
  PatMatch *match;
  unsigned recorded = 0;  // bit k: capture k was recorded since the record was cleared
  Memo *memo = nullptr;   // the memo, once the search works with it
  // The work left before the memo is taken: each repeat's run costs its
  // length and the give-back steps that it allows. Below 0, the walk's or
  // the program's next repeat makes the trial start again with the memo.
  int64_t credit = INT64_MAX;
  // The flat program's last run of a one-byte repeat that ended by itself,
  // not at its bound: a later run of the same operation that starts inside
  // it ends where it ended, so trials from every byte of a long run do not
  // count it again.
  struct LastRun {
    const void *op;
    const char *from, *to;
  } last_run{nullptr, nullptr, nullptr};

  // Capture k from `from` to `to`, where this trial has not recorded it:
  // the first iteration, or the first attempt, that records it keeps it.
  void record_capture(int k, const char *from, const char *to) {
    if (match->start[k] != nullptr) return;
    match->start[k] = from;
    match->end[k] = to;
    recorded |= 1u << k;
  }

  // Back to the cleared state, touching only what was recorded.
  void clear_recorded() {
    for (unsigned bits = recorded; bits != 0; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      match->start[k] = match->end[k] = nullptr;
    }
    recorded = 0;
  }
};

// A trial's success: alternative `alt` matched from p to match_end.
inline void record_match(PatMatch *match, int16_t alt, const char *p, const char *match_end) {
  match->alt = alt;
  match->start[0] = p;
  match->end[0] = match_end;
}

}  // namespace varnek

#endif
