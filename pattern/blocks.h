// The blocks that the memo and the start filter take: counted against a cap
// where they belong to one search, and refused on a test's demand wherever
// they are asked for. Callers of the library use varnek.h.
#ifndef VARNEK_BLOCKS_H
#define VARNEK_BLOCKS_H

#include <cstddef>

namespace varnek {

// The bytes taken for one purpose so far, and the most it may take.
struct BlockCount {
  size_t bytes = 0;
  size_t cap = 0;
};

// Whether a test asked for this block to be refused (see memo_fail_after).
bool block_refused();

// `count` zeroed elements of `size` from malloc, counted; null when refused,
// past the cap, or not to be had.
void *take_block(BlockCount &count, size_t elements, size_t size);
// Grows *block, of *capacity elements of `size`, to hold at least `need`:
// doubling, at least 64; false (the block as it was) when it cannot.
bool grow_block(BlockCount &count, void **block, size_t *capacity, size_t need, size_t size);
// Releases a block of `elements` of `size` that take_block gave.
void give_back_block(BlockCount &count, void *block, size_t elements, size_t size);

// A block kept with the compiled pattern until pat_free, from the heap that
// counts the pattern's memory, its bytes as they come; null when refused or
// not to be had.
void *take_pattern_block(size_t size);
void give_back_pattern_block(void *block);

// For tests: the n-th next block asked for here, by the memo or the start
// filter, is refused; 0 switches that off.
void memo_fail_after(unsigned long n);
// Whether that refusal has happened since memo_fail_after was last called.
bool memo_fault_fired();

}  // namespace varnek

#endif
