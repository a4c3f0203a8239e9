// The credit: the work a series of searches may do before it takes the memo
// of explored states. What a series' start needs of the memo, without the
// memo itself. Callers of the library use varnek.h.
#ifndef VARNEK_CREDIT_H
#define VARNEK_CREDIT_H

#include <cstddef>
#include <cstdint>

namespace varnek {

// The work a series of searches may do without the memo: repeat runs (each
// counted with the give-back steps it allows), this many per byte of its
// text. No search of ordinary text comes near it; past it the memo is taken
// and the work stays linear.
inline constexpr int64_t kWorkPerByte = 32;
inline constexpr int64_t kWorkFloor = 4096;
inline int64_t memo_budget(size_t len) {
  return len < static_cast<size_t>(INT64_MAX / (4 * kWorkPerByte)) ? kWorkFloor + kWorkPerByte * static_cast<int64_t>(len)
                                                                  : INT64_MAX / 2;
}

// The work a series may do before it first asks where a match can begin at
// all (the start filter, starts.h: one backward pass over the rest of its
// text, at a few instructions a byte): a unit per kFilterBytes bytes. Small
// beside the memo's budget, so that a search that gives back at cost
// stops trying the starts that cannot match early; large enough that the
// pass costs a small part of the work already done, so that a caller who
// searches on from each match's end, whose series each pay it anew, pays no
// more than a multiple of that work.
inline constexpr int64_t kFilterBytes = 4;
inline int64_t filter_budget(size_t len) {
  return len < static_cast<size_t>(INT64_MAX / 4) ? kWorkFloor + static_cast<int64_t>(len / kFilterBytes)
                                                 : INT64_MAX / 2;
}

// What a series of one pattern does with the memo, as its plan says, so
// that a series' start reads no switch: nothing (the memo cannot serve the
// pattern, or a test forbids it), the credit (the start filter once
// filter_budget is spent, the memo once memo_budget is), the memo at once
// (a test forces it), or, for tests too, the memo once memo_budget is
// spent without the filter before it (the memo midway), or the filter at
// once and the memo once memo_budget is spent.
enum class MemoUse : uint8_t { kNone, kOnDemand, kAtOnce, kLate, kFilterAtOnce };

}  // namespace varnek

#endif
