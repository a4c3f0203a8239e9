// What the plan's block scans share (scan.cpp includes each family's file
// after this one): the plain test of one byte, and a text too short for a
// block. Callers of the library use varnek.h.
#ifndef VARNEK_SCAN_BLOCKS_H
#define VARNEK_SCAN_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "plan.h"

// Internal to scan.cpp, the one file that includes it.
namespace varnek::scan {
namespace {

using varnek::masked_equal;

// A text too short for one block: the bytes from p to stop, in a block of
// zeros that a block's loads may read whole. The positions that hold a
// zero of the padding are past last, and the bits of a block mask them.
struct Padded {
  alignas(16) char bytes[64];
  Padded(const char *p, const char *stop) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, p, static_cast<size_t>(stop - p));
  }
};

// Positions up to last only: bit i stands for position i of the block.
inline unsigned up_to(ptrdiff_t last_index) { return last_index >= 31 ? ~0u : (2u << last_index) - 1; }

}  // namespace
}  // namespace varnek::scan

#endif
