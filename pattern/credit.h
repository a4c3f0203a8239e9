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

// What a series of one pattern does with the memo, as its plan says, so
// that a series' start reads no switch: nothing (the memo cannot serve the
// pattern, or a test forbids it), the credit, or the memo at once (a test
// forces it).
enum class MemoUse : uint8_t { kNone, kOnDemand, kAtOnce };

}  // namespace varnek

#endif
