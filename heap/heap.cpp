#include "heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kHeadGuard = 0x5641524e454b4844ull;  // "VARNEKHD"
constexpr uint64_t kTailGuard = 0x5641524e454b544cull;  // "VARNEKTL"
constexpr size_t kAlign = alignof(std::max_align_t);

struct Header {
  Header *prev;
  Header *next;
  size_t size;  // bytes asked for
  size_t kept;  // whole block as kept, header and tail included
};

constexpr size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
// The head guard takes the last bytes before the payload, after any padding,
// so that a write just before the block always hits it.
constexpr size_t kHeaderSize = round_up(sizeof(Header) + sizeof(uint64_t));

Header *live = nullptr;
size_t in_use = 0;
bool damaged = false;
unsigned long fail_countdown = 0;
bool fault_fired = false;

unsigned char *payload(Header *h) { return reinterpret_cast<unsigned char *>(h) + kHeaderSize; }

uint64_t head_guard(Header *h) {
  uint64_t guard;
  std::memcpy(&guard, payload(h) - sizeof guard, sizeof guard);
  return guard;
}

void set_head_guard(Header *h, uint64_t guard) {
  std::memcpy(payload(h) - sizeof guard, &guard, sizeof guard);
}

bool tail_intact(Header *h) {
  uint64_t tail;
  std::memcpy(&tail, payload(h) + h->size, sizeof tail);
  return tail == kTailGuard;
}

bool block_intact(Header *h) { return head_guard(h) == kHeadGuard && tail_intact(h); }

// A place for a breakpoint on any simulated allocation failure.
void heap_fault() { fault_fired = true; }

}  // namespace

extern "C" void *heap_alloc(size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) {
    heap_fault();
    return nullptr;
  }
  if (size > SIZE_MAX - kHeaderSize - 2 * kAlign - sizeof(uint64_t)) return nullptr;
  size_t kept = kHeaderSize + round_up(size + sizeof(uint64_t));
  auto *h = static_cast<Header *>(std::malloc(kept));
  if (h == nullptr) return nullptr;
  h->prev = nullptr;
  h->next = live;
  h->size = size;
  h->kept = kept;
  set_head_guard(h, kHeadGuard);
  if (live != nullptr) live->prev = h;
  live = h;
  std::memcpy(payload(h) + size, &kTailGuard, sizeof kTailGuard);
  in_use += kept;
  return payload(h);
}

extern "C" void heap_free(void *block) {
  if (block == nullptr) return;
  auto *h = reinterpret_cast<Header *>(static_cast<unsigned char *>(block) - kHeaderSize);
  // A foreign or overrun block is left alone: freeing it could crash or spread the damage.
  if (head_guard(h) != kHeadGuard || !tail_intact(h)) {
    damaged = true;
    return;
  }
  if (h->prev != nullptr) h->prev->next = h->next; else live = h->next;
  if (h->next != nullptr) h->next->prev = h->prev;
  in_use -= h->kept;
  set_head_guard(h, 0);
  std::memset(payload(h), 0xDD, h->size);
  std::free(h);
}

extern "C" size_t heap_bytes_in_use(void) { return in_use; }

extern "C" int heap_intact(void) {
  if (damaged) return 0;
  for (Header *h = live; h != nullptr; h = h->next)
    if (!block_intact(h)) return 0;
  return 1;
}

extern "C" void heap_fail_after(unsigned long n) {
  fail_countdown = n;
  fault_fired = false;
}

extern "C" int heap_fault_fired(void) { return fault_fired ? 1 : 0; }
