// The memo's levelled bitmap and stamped arrays: what a repeat knows of each
// position of the text, read and cleared by epoch so that a new epoch of the
// memo finds them empty without a pass over them. Tested by
// tests/bitmap_test.cpp. Callers of the library use varnek.h.
#ifndef VARNEK_BITMAP_H
#define VARNEK_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blocks.h"

namespace varnek {

// Entries of a stamped array, and words of a bitmap level, under one epoch stamp.
inline constexpr int kStampShift = 6;
inline constexpr uint32_t kStampBlock = 1u << kStampShift;
// Levels of a bitmap: 64^6 bits cover any text the memo takes.
inline constexpr int kLevels = 6;

// A bitmap over positions, with a summary per level: bit j of level l + 1 is
// set when word j of level l is all ones, so that the nearest clear bit on
// either side of a position is found in a few words, however far it is.
// Where `stamps` are kept, a block of words written in another epoch reads
// as clear.
struct Bitmap {
  uint64_t *words[kLevels] = {};
  uint32_t *stamps[kLevels] = {};
  uint32_t nwords[kLevels] = {};
  int levels = 0;  // 0 until the bitmap is made
};

// Makes the bitmap for `bits` positions, all clear, its levels in one block;
// stamped where its contents belong to an epoch. False when no block can be
// had; true at once when it was made before.
bool bitmap_make(BlockCount &count, Bitmap &b, size_t bits, bool stamped);
void bitmap_free(Bitmap &b);

inline size_t stamp_count(size_t count) { return (count + kStampBlock - 1) / kStampBlock; }

inline uint64_t bitmap_word(const Bitmap &b, int l, uint32_t w, uint32_t epoch) {
  if (b.stamps[l] != nullptr && b.stamps[l][w >> kStampShift] != epoch) return 0;
  return b.words[l][w];
}

// Word w of level l for writing in `epoch`: its block is cleared first when
// it was written in another.
inline uint64_t &bitmap_word_to_write(Bitmap &b, int l, uint32_t w, uint32_t epoch) {
  if (b.stamps[l] != nullptr) {
    uint32_t &stamp = b.stamps[l][w >> kStampShift];
    if (stamp != epoch) {
      const uint32_t first = w & ~(kStampBlock - 1);
      const uint32_t count = b.nwords[l] - first < kStampBlock ? b.nwords[l] - first : kStampBlock;
      std::memset(b.words[l] + first, 0, count * sizeof(uint64_t));
      stamp = epoch;
    }
  }
  return b.words[l][w];
}

inline void bitmap_set(Bitmap &b, uint32_t p, uint32_t epoch) {
  for (int l = 0; l < b.levels; ++l) {
    uint64_t &w = bitmap_word_to_write(b, l, p >> 6, epoch);
    w |= uint64_t{1} << (p & 63);
    if (w != ~uint64_t{0}) return;
    p >>= 6;
  }
}

inline bool bitmap_bit(const Bitmap &b, uint32_t p, uint32_t epoch) {
  return (bitmap_word(b, 0, p >> 6, epoch) >> (p & 63)) & 1;
}

// The highest position, at most q, whose bit is clear; -1 when none. Up
// the levels while the words hold nothing clear below where the search
// stands, then down through the highest clear bit of each word below.
inline int64_t bitmap_prev_clear(const Bitmap &b, int64_t q, uint32_t epoch) {
  int l = 0;
  for (;;) {
    if (q < 0) return -1;
    const auto w = static_cast<uint32_t>(q >> 6);
    const uint64_t clear = ~bitmap_word(b, l, w, epoch) & (~uint64_t{0} >> (63 - (q & 63)));
    if (clear != 0) {
      q = int64_t{w} * 64 + 63 - __builtin_clzll(clear);
      break;
    }
    q = int64_t{w} - 1;
    if (l + 1 == b.levels) return -1;  // the top is one word
    ++l;
  }
  // A clear bit above level 0 stands for a word below with a clear bit.
  for (; l > 0; --l) q = q * 64 + 63 - __builtin_clzll(~bitmap_word(b, l - 1, static_cast<uint32_t>(q), epoch));
  return q;
}

// The lowest position from p on whose bit is clear; -1 when none lies within
// the bitmap's words.
inline int64_t bitmap_next_clear(const Bitmap &b, int64_t p, uint32_t epoch) {
  int l = 0;
  for (;;) {
    const auto w = static_cast<uint32_t>(p >> 6);
    if (w >= b.nwords[l]) return -1;
    const uint64_t clear = ~bitmap_word(b, l, w, epoch) & (~uint64_t{0} << (p & 63));
    if (clear != 0) {
      p = int64_t{w} * 64 + __builtin_ctzll(clear);
      break;
    }
    p = int64_t{w} + 1;
    if (l + 1 == b.levels) return -1;
    ++l;
  }
  for (; l > 0; --l) {
    const auto w = static_cast<uint32_t>(p);
    if (w >= b.nwords[l - 1]) return -1;  // a word past the end reads as clear above it
    p = p * 64 + __builtin_ctzll(~bitmap_word(b, l - 1, w, epoch));
  }
  return p;
}

// An array whose blocks read as zero outside the epoch they were written in.
template <class T>
struct Stamped {
  T *data = nullptr;
  uint32_t *stamps = nullptr;
};

// Makes the array for `count` entries; true at once when it was made before.
template <class T>
bool stamped_make(BlockCount &blocks, Stamped<T> &a, size_t count) {
  if (a.data != nullptr) return true;
  if (a.stamps == nullptr) {
    a.stamps = static_cast<uint32_t *>(take_block(blocks, stamp_count(count), sizeof(uint32_t)));
    if (a.stamps == nullptr) return false;
  }
  a.data = static_cast<T *>(take_block(blocks, stamp_count(count) * kStampBlock, sizeof(T)));
  return a.data != nullptr;
}

template <class T>
void stamped_free(Stamped<T> &a) {
  std::free(a.data);
  std::free(a.stamps);
}

// Entry i as `epoch` has it; a block of another epoch is cleared first.
template <class T>
T &stamped_at(Stamped<T> &a, int32_t i, uint32_t epoch) {
  uint32_t &stamp = a.stamps[static_cast<uint32_t>(i) >> kStampShift];
  if (stamp != epoch) {
    std::memset(static_cast<void *>(a.data + (static_cast<uint32_t>(i) & ~(kStampBlock - 1))), 0, kStampBlock * sizeof(T));
    stamp = epoch;
  }
  return a.data[i];
}

}  // namespace varnek

#endif
