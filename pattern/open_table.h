// The memo's open-addressed table: linear probing in a power of two of
// slots, at most half of them used, grown and rehashed in one place. Its
// slots say themselves whether they are free and whether they still count:
// a slot that no longer counts (an outcome of another epoch) is reused by an
// insertion and left behind when the table grows. Tested by
// tests/open_table_test.cpp. Callers of the library use varnek.h.
//
// A Slot type provides:
//   bool free() const                  never written
//   bool live(const Context &) const   written and still counting
#ifndef VARNEK_OPEN_TABLE_H
#define VARNEK_OPEN_TABLE_H

#include <cstdint>
#include <cstdlib>

#include "blocks.h"

namespace varnek {

template <class Slot>
struct OpenTable {
  Slot *slots = nullptr;
  uint32_t size = 0;  // slots, a power of two, or 0 before the first insertion
  uint32_t used = 0;  // slots not free
};

// The slot that `match` accepts, probing from `hash`; null when a free slot
// comes first.
template <class Slot, class Match>
Slot *table_find(const OpenTable<Slot> &t, uint32_t hash, Match match) {
  if (t.size == 0) return nullptr;
  for (uint32_t i = hash & (t.size - 1);; i = (i + 1) & (t.size - 1)) {
    Slot &s = t.slots[i];
    if (s.free()) return nullptr;
    if (match(s)) return &s;
  }
}

// Room for one more slot: where it would fill more than half of the table, a
// table of `first` slots or more, at least four times the live ones, into
// which those are rehashed by `hash`. False when no block can be had.
template <class Slot, class Context, class Hash>
bool table_make_room(BlockCount &count, OpenTable<Slot> &t, uint32_t first, const Context &c, Hash hash) {
  if ((t.used + 1) * 2 <= t.size) return true;
  uint32_t live = 0;
  for (uint32_t i = 0; i < t.size; ++i) live += !t.slots[i].free() && t.slots[i].live(c);
  uint32_t size = t.size == 0 ? first : t.size;
  while ((live + 1) * 4 > size) size *= 2;
  auto *slots = static_cast<Slot *>(take_block(count, size, sizeof(Slot)));
  if (slots == nullptr) return false;
  for (uint32_t j = 0; j < t.size; ++j) {
    const Slot &s = t.slots[j];
    if (s.free() || !s.live(c)) continue;
    uint32_t i = hash(s) & (size - 1);
    while (!slots[i].free()) i = (i + 1) & (size - 1);
    slots[i] = s;
  }
  if (t.slots != nullptr) give_back_block(count, t.slots, t.size, sizeof(Slot));
  t.slots = slots;
  t.size = size;
  t.used = live;
  return true;
}

// Puts `s` into the first slot from `hash` that is free or no longer counts;
// table_make_room must have made room for it.
template <class Slot, class Context>
void table_put(OpenTable<Slot> &t, uint32_t hash, const Slot &s, const Context &c) {
  uint32_t i = hash & (t.size - 1);
  while (!t.slots[i].free() && t.slots[i].live(c)) i = (i + 1) & (t.size - 1);
  if (t.slots[i].free()) ++t.used;
  t.slots[i] = s;
}

template <class Slot>
void table_free(OpenTable<Slot> &t) {
  std::free(t.slots);
}

}  // namespace varnek

#endif
