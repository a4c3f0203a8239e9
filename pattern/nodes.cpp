#include "nodes.h"

#include "heap.h"

// One read-modify-write, so that calls from two threads never lose a change.
extern "C" uint16_t pat_options(uint16_t set, uint16_t clear) {
  uint32_t was = pat_opts.load(std::memory_order_relaxed), now;
  do {
    now = ((was & ~uint32_t{clear}) | set) & 0xFFFu;
  } while (!pat_opts.compare_exchange_weak(was, now, std::memory_order_relaxed));
  return static_cast<uint16_t>(now);
}

int16_t pat_node_new(PatNode **out) {
  auto *node = static_cast<PatNode *>(heap_alloc(sizeof(PatNode)));
  *out = node;
  if (node == nullptr) return PAT_ENOMEM;
  *node = PatNode{};
  node->kind = NODE_FRESH;
  return PAT_OK;
}

void pat_set_bit(int value, PatSet *set) {
  set->bits[value >> 3] = static_cast<unsigned char>(set->bits[value >> 3] | (1u << (value & 7)));
}

// A branch chain (linked through arg.chain) is walked by a loop, so that no
// number of alternatives can exhaust the stack; only group nesting recurses,
// and the compiler bounds it.
int pat_free_list(PatNode *list) {
  PatNode *node = list;
  while (node != nullptr) {
    switch (node->kind) {
      case NODE_SET:
      case NODE_NOTSET:
        heap_free(node->arg.set);
        node->arg.set = nullptr;
        break;
      case NODE_BRANCH:
        // The rest of the chain hangs from arg; the alternative from next.
        // Release this alternative's sequence first, then move along the chain.
        if (pat_free_list(node->next) != 0) return 1;
        {
          PatNode *rest = node->arg.chain;
          heap_free(node);
          node = rest;
        }
        continue;
      case NODE_GROUP:
        if (pat_free_list(node->arg.chain) != 0) return 1;
        node->arg.chain = nullptr;
        break;
      case NODE_ROOT:
        varnek::pat_plan_release(node->arg.plan);
        node->arg.plan = nullptr;
        break;
      case NODE_BOL: case NODE_EOL: case NODE_ANY: case NODE_CLOSURE:
      case NODE_LITERAL: case NODE_FOLDLIT: case NODE_BACKREF: case NODE_FOLDREF:
        break;
      default:
        if (is_capture_kind(node->kind)) {
          if (pat_free_list(node->arg.chain) != 0) return 1;
          node->arg.chain = nullptr;
          break;
        }
        return 1;
    }
    PatNode *next = node->next;
    heap_free(node);
    node = next;
  }
  return 0;
}

extern "C" int16_t pat_free(PatNode **pattern) {
  if (pattern == nullptr) return PAT_ENULL;
  if (*pattern == nullptr) return PAT_OK;
  if ((*pattern)->kind != NODE_ROOT) return PAT_ECORRUPT;
  int failed = pat_free_list(*pattern);
  *pattern = nullptr;
  return failed ? PAT_ECORRUPT : PAT_OK;
}

namespace {

constexpr uint16_t kEveryCapture = 0x3FE;

uint16_t captures_in(const PatNode *seq, int depth);

uint16_t item_captures(const PatNode *item, int depth) {
  uint16_t found = 0;
  if (is_capture_kind(item->kind)) found = static_cast<uint16_t>(1u << (item->kind - '0'));
  if (item->kind != NODE_GROUP && !is_capture_kind(item->kind)) return found;
  if (depth >= PAT_DEPTH_LIMIT) return kEveryCapture;
  for (const PatNode *b = item->arg.chain; b != nullptr; b = b->arg.chain)
    found = static_cast<uint16_t>(found | captures_in(b->next, depth + 1));
  return found;
}

uint16_t captures_in(const PatNode *seq, int depth) {
  uint16_t found = 0;
  for (const PatNode *n = seq; n != nullptr; n = n->next) found = static_cast<uint16_t>(found | item_captures(n, depth));
  return found;
}

}  // namespace

uint16_t pat_captures_in(const PatNode *seq) { return captures_in(seq, 0); }
uint16_t pat_item_captures(const PatNode *item) { return item_captures(item, 0); }
