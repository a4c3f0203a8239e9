// Works out a compiled pattern's search plan. Every fact in it is a sound
// bound: a position the plan skips is one at which the literal search's
// trial would fail.
#include "plan.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "heap.h"
#include "program.h"

namespace {

using varnek::kDispatchLimit;
using varnek::PatAltPlan;
using varnek::pat_scan_width;
static_assert(kDispatchLimit <= 64, "alts_by_byte keeps a bit per alternative it dispatches");
// Deeper nesting only costs precision.
constexpr int kAnalysisDepth = 64;

struct First {
  PatSet bytes{};
  bool nullable = false;  // may match without consuming a byte
  bool unknown = false;   // may begin with any byte
};

void add_all(PatSet &to, const PatSet &from) {
  for (int i = 0; i < 32; ++i) to.bits[i] = static_cast<unsigned char>(to.bits[i] | from.bits[i]);
}

PatSet bytes_of(const PatNode *single) {
  PatSet set{};
  for (int b = 0; b < 256; ++b)
    if (pat_single_matches(single, static_cast<unsigned char>(b))) pat_set_bit(b, &set);
  return set;
}

First first_of_seq(const PatNode *node, int depth);

First first_of_node(const PatNode *node, int depth) {
  First f;
  if (pat_is_single_byte(node)) {
    f.bytes = bytes_of(node);
  } else if (node->kind == NODE_EOL) {
    // never holds at a start position, which is never the end of the text
  } else if (node->kind == NODE_GROUP || is_capture_kind(node->kind)) {
    for (const PatNode *b = node->arg.chain; b != nullptr; b = b->arg.chain) {
      First alt = first_of_seq(b->next, depth + 1);
      add_all(f.bytes, alt.bytes);
      f.nullable = f.nullable || alt.nullable;
      f.unknown = f.unknown || alt.unknown;
    }
  } else {
    // back-references: anything, or nothing
    f.unknown = true;
    f.nullable = true;
  }
  return f;
}

// A match of the sequence at a position begins with a byte of `bytes`,
// unless it may be empty or begin anywhere.
First first_of_seq(const PatNode *node, int depth) {
  First f;
  if (node == nullptr) return f;  // an empty sequence never matches
  f.nullable = true;
  if (depth > kAnalysisDepth) {
    f.unknown = true;
    return f;
  }
  while (node != nullptr && f.nullable && !f.unknown) {
    const PatNode *item = node;
    bool optional = false;
    if (node->kind == NODE_CLOSURE) {
      item = node->next;
      optional = node->arg.min == 0;
    }
    First g = first_of_node(item, depth);
    add_all(f.bytes, g.bytes);
    f.unknown = g.unknown;
    f.nullable = optional || g.nullable;
    node = item->next;
  }
  return f;
}

// The captures that back-references read: what a state's outcome depends
// on besides its place. The compiler's nesting limit bounds the depth; a
// deeper structure built by hand counts as reading them all.
uint16_t backrefs(const PatNode *chain, int depth) {
  if (depth > 4 * PAT_DEPTH_LIMIT) return 0x3FE;
  uint16_t refs = 0;
  for (const PatNode *b = chain; b != nullptr; b = b->arg.chain)
    for (const PatNode *n = b->next; n != nullptr; n = n->next) {
      if (n->kind == NODE_BACKREF || n->kind == NODE_FOLDREF) {
        const int k = n->arg.value;
        refs = static_cast<uint16_t>(refs | (k >= 1 && k <= 9 ? 1u << k : 0x3FEu));
      }
      if (n->kind == NODE_GROUP || is_capture_kind(n->kind)) refs = static_cast<uint16_t>(refs | backrefs(n->arg.chain, depth + 1));
    }
  return refs;
}

// A byte that every match of the sequence contains: its last literal that
// no repeat can leave out. -1 when there is none.
int required_byte(const PatNode *node) {
  int found = -1;
  for (; node != nullptr; node = node->next) {
    if (node->kind == NODE_CLOSURE) {
      if (node->next == nullptr) return -1;
      if (node->arg.min >= 1 && node->next->kind == NODE_LITERAL)
        found = static_cast<unsigned char>(node->next->arg.value);
      node = node->next;  // the repeated node
    } else if (node->kind == NODE_LITERAL) {
      found = static_cast<unsigned char>(node->arg.value);
    }
  }
  return found;
}

using varnek::PairScan;
using varnek::PrefixScan;
using varnek::TupleScan;

// The tables of every scan, worked out side by side; the plan keeps the one
// its scan uses.
struct ScanTables {
  PrefixScan prefix;
  TupleScan tuples;
  PairScan pairs;
};

void set_pair(PairScan &pairs, int b0, int b1) {
  const unsigned pair = static_cast<unsigned>(b0) << 8 | static_cast<unsigned>(b1);
  pairs.bits[pair >> 3] = static_cast<unsigned char>(pairs.bits[pair >> 3] | (1u << (pair & 7)));
}

// Every match of the alternative begins with two one-byte nodes: allow their pairs.
bool add_pairs(PairScan &pairs, const PatNode *seq) {
  const PatNode *a = seq;
  if (a == nullptr || !pat_is_single_byte(a)) return false;
  const PatNode *b = a->next;
  if (b == nullptr || !pat_is_single_byte(b)) return false;
  const PatSet first = bytes_of(a), second = bytes_of(b);
  for (int b0 = 0; b0 < 256; ++b0) {
    if (!pat_has_bit(&first, static_cast<unsigned char>(b0))) continue;
    for (int b1 = 0; b1 < 256; ++b1)
      if (pat_has_bit(&second, static_cast<unsigned char>(b1))) set_pair(pairs, b0, b1);
  }
  return true;
}

// The alternative's leading literals as a tuple, as many as a tuple holds;
// the count of them.
int add_tuple(TupleScan &tuples, const PatNode *seq) {
  const int t = tuples.count;
  int len = 0;
  for (const PatNode *n = seq; n != nullptr && len < static_cast<int>(sizeof tuples.is[0]); n = n->next, ++len) {
    const auto c = static_cast<unsigned char>(n->arg.value);
    if (n->kind == NODE_LITERAL || (n->kind == NODE_FOLDLIT && !varnek::is_letter(c))) {
      tuples.either[t][len] = 0;
      tuples.is[t][len] = c;
    } else if (n->kind == NODE_FOLDLIT) {
      tuples.either[t][len] = 0x20;
      tuples.is[t][len] = varnek::low_letter(c);
    } else {
      break;
    }
  }
  tuples.lens[t] = static_cast<unsigned char>(len);
  return len;
}

// `first` as at most three ranges of byte values, or nranges -1.
void find_ranges(PatPlan *plan) {
  for (int c = 0; c < 256;) {
    if (!pat_has_bit(&plan->first, static_cast<unsigned char>(c))) {
      ++c;
      continue;
    }
    int e = c;
    while (e + 1 < 256 && pat_has_bit(&plan->first, static_cast<unsigned char>(e + 1))) ++e;
    if (plan->nranges == static_cast<int>(sizeof plan->lo)) {
      plan->nranges = -1;
      return;
    }
    plan->lo[plan->nranges] = static_cast<unsigned char>(c);
    plan->hi[plan->nranges] = static_cast<unsigned char>(e);
    ++plan->nranges;
    c = e + 1;
  }
}

// How often a byte tends to stand in text, higher for more often: the
// prefix search looks for its rarest byte first, so that it stops seldom.
int commonness(char c) {
  static constexpr char kByFrequency[] = " etaoinshrdlcumwfgypbvkjxqz";
  const auto b = static_cast<unsigned char>(c);
  const char *at = std::strchr(kByFrequency, varnek::low_letter(b));
  if (b != 0 && at != nullptr) return (varnek::is_upper(b) ? 20 : 60) - static_cast<int>(at - kByFrequency);
  if (varnek::is_digit(b)) return 15;
  return b < 0x80 ? 10 : 5;
}

long fixed_width(const PatNode *node, int depth);

// The bytes an item always consumes when it matches, or -1 when that varies.
long fixed_item_width(const PatNode *item, int depth) {
  if (pat_is_single_byte(item)) return 1;
  if ((item->kind != NODE_GROUP && !is_capture_kind(item->kind)) || depth > kAnalysisDepth) return -1;
  // A group's first success is final, so one alternative of fixed width fixes it.
  const PatNode *branch = item->arg.chain;
  if (branch == nullptr || branch->arg.chain != nullptr) return -1;
  if (branch->next != nullptr && branch->next->kind == NODE_BOL) return -1;
  return fixed_width(branch->next, depth + 1);
}

// The item, one past a closure's repeated node, and its width in *width.
const PatNode *fixed_step(const PatNode *node, int depth, long *width) {
  if (node->kind != NODE_CLOSURE) {
    *width = fixed_item_width(node, depth);
    return node;
  }
  const PatNode *repeated = node->next;
  // Only a count of exactly n, n >= 1, is fixed: giving back lowers the count below it.
  if (repeated == nullptr || node->arg.max == 0 || node->arg.min != node->arg.max) {
    *width = -1;
    return node;
  }
  // A width past 2^20 is past any anchor's use, and its product could overflow.
  const long each = fixed_item_width(repeated, depth);
  *width = each < 0 || each > (1L << 20) ? -1 : each * node->arg.min;
  return repeated;
}

long fixed_width(const PatNode *node, int depth) {
  if (node == nullptr) return -1;  // an empty sequence never matches
  long total = 0;
  for (; node != nullptr; node = node->next) {
    long width;
    node = fixed_step(node, depth, &width);
    if (width < 0 || total > (1L << 20)) return -1;
    total += width;
  }
  return total;
}

// The first literal after the first byte of a sequence that stands at a
// fixed distance from its start: found by memchr, it places the start.
void find_anchor(PatPlan *plan, const PatNode *seq, int min_len) {
  long at = 0;
  for (const PatNode *node = seq; node != nullptr; node = node->next) {
    const bool repeat = node->kind == NODE_CLOSURE;
    long width;
    const PatNode *item = fixed_step(node, 0, &width);
    if (width < 0) return;
    if (item->kind == NODE_LITERAL && at > 0 && at < min_len && (!repeat || width > 0)) {
      plan->anchor = static_cast<unsigned char>(item->arg.value);
      plan->anchor_at = static_cast<int>(at);
      return;
    }
    at += width;
    node = item;
  }
}

// The block of a plan: the plan with one PatAltPlan per alternative where
// it dispatches, the table of alternatives by byte where it dispatches more
// than one, the tables of its scan, then the flat program. The analysis
// works in a block of the first two; the plan's block is made once the
// scan is known.
struct Layout {
  size_t alts_at = 0, tables_at = 0, program_at = 0, program_size = 0, size = 0;
};

constexpr size_t aligned(size_t n, size_t to) { return (n + to - 1) / to * to; }

Layout layout_of(const PatNode *root, int alternatives, bool dispatch) {
  Layout l;
  const size_t extra = dispatch ? static_cast<size_t>(alternatives - 1) * sizeof(PatAltPlan) : 0;
  l.alts_at = aligned(sizeof(PatPlan) + extra, alignof(uint64_t));
  l.tables_at = aligned(l.alts_at + (dispatch && alternatives > 1 ? 256 * sizeof(uint64_t) : 0), 16);
  l.program_size = dispatch ? varnek::pat_program_size(root) : 0;
  return l;
}

// The tables' bytes for the plan's scan.
size_t tables_size(PatPlan::Scan scan) {
  switch (scan) {
    case PatPlan::kScanPrefix: return sizeof(PrefixScan);
    case PatPlan::kScanTuples: return sizeof(TupleScan);
    case PatPlan::kScanPairs: return sizeof(PairScan);
    default: return 0;
  }
}

// Each alternative's first bytes, and what the alternatives have in common:
// the union of their first bytes, the byte pairs and tuples they begin with,
// and the byte every match contains. Returns the tuples' common length.
int plan_alternatives(PatPlan *plan, ScanTables &tables, const PatNode *root, bool dispatch) {
  bool pairs = root->arg.value >= 2;
  int tuple_len = 4;
  bool required_known = true;
  int i = 0;
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain, ++i) {
    const bool bol = b->next != nullptr && b->next->kind == NODE_BOL;
    const PatNode *seq = bol ? b->next->next : b->next;
    const First f = first_of_seq(seq, 0);
    const bool any = f.unknown || f.nullable;
    if (dispatch) plan->alt_plans[i] = PatAltPlan{f.bytes, any, bol};
    if (bol) {
      plan->bol = true;
    } else {
      if (any) plan->every_start = true;
      add_all(plan->first, f.bytes);
      pairs = pairs && add_pairs(tables.pairs, seq);
      TupleScan &tuples = tables.tuples;
      if (tuple_len >= 2 && tuples.count < static_cast<int>(sizeof tuples.either / sizeof tuples.either[0])) {
        tuple_len = std::min({tuple_len, 4, add_tuple(tuples, seq)});
        ++tuples.count;
      } else {
        tuple_len = 0;
      }
    }
    const int req = required_byte(seq);
    if (req < 0 || (plan->required >= 0 && req != plan->required)) required_known = false;
    if (required_known) plan->required = req;
  }
  if (!required_known) plan->required = -1;
  plan->pairs_on = pairs;
  return tuple_len;
}

// Per byte, the bits of the alternatives that may begin there.
void plan_dispatch_table(PatPlan *plan, uint64_t *alts_by_byte, int alternatives) {
  for (int a = 0; a < alternatives; ++a) {
    const uint64_t bit = uint64_t{1} << a;
    if (plan->alt_plans[a].bol) plan->bol_alts |= bit;
    for (int c = 0; c < 256; ++c)
      if (plan->alt_plans[a].any || pat_has_bit(&plan->alt_plans[a].first, static_cast<unsigned char>(c)))
        alts_by_byte[c] |= bit;
  }
}

// `first` as a table of bytes, and what its size says: one byte, none, or all.
void plan_first_bytes(PatPlan *plan) {
  int members = 0;
  for (int c = 0; c < 256; ++c) {
    if (pat_has_bit(&plan->first, static_cast<unsigned char>(c))) {
      plan->starts[c] = 1;
      ++members;
      plan->only_byte = c;
    }
  }
  if (members != 1) plan->only_byte = -1;
  plan->no_start = members == 0;
  if (members == 256) plan->every_start = true;
  plan->pairs_on = plan->pairs_on && !plan->every_start && !plan->no_start;
}

// The tuples' length, and their nibble tables.
void plan_tuples(const PatPlan *plan, TupleScan &tuples, const PatNode *root, int tuple_len) {
  // Tuples are read at every start position, up to the one that the shortest
  // alternative allows, an anchored one included.
  tuple_len = std::min(tuple_len, static_cast<int>(root->arg.value));
  tuples.len = tuple_len;
  if (tuple_len < 2 || plan->every_start || plan->no_start) tuples.count = 0;
  for (int t = 0; t < tuples.count; ++t)
    for (int j = 0; j < tuple_len; ++j) {
      const auto bucket = static_cast<unsigned char>(1u << (t % 8));
      const unsigned char is = tuples.is[t][j];
      // A folded letter stands for its two cases, which differ only in the high nibble.
      const unsigned char other = tuples.either[t][j] != 0 ? static_cast<unsigned char>(is & 0xDF) : is;
      for (unsigned char b : {is, other}) {
        tuples.nibble_lo[j][b & 0x0F] = static_cast<unsigned char>(tuples.nibble_lo[j][b & 0x0F] | bucket);
        tuples.nibble_hi[j][b >> 4] = static_cast<unsigned char>(tuples.nibble_hi[j][b >> 4] | bucket);
      }
    }
}

// One alternative that begins with literals, in one case or in either, is
// found by its two rarest bytes at their distance, then the whole of them
// at once; one with a literal at a fixed distance from its start, by that
// literal, where no finer scan applies.
void plan_prefix(PatPlan *plan, ScanTables &tables, const PatNode *root, int alternatives) {
  if (alternatives != 1 || plan->bol) return;
  PrefixScan &prefix = tables.prefix;
  for (const PatNode *n = root->next->next;
       n != nullptr && (n->kind == NODE_LITERAL || n->kind == NODE_FOLDLIT) &&
       prefix.len < static_cast<int>(sizeof prefix.is);
       n = n->next) {
    const auto c = static_cast<unsigned char>(n->arg.value);
    const bool either = n->kind == NODE_FOLDLIT && varnek::is_letter(c);
    prefix.either[prefix.len] = either ? 0x20 : 0;
    prefix.is[prefix.len++] = either ? varnek::low_letter(c) : c;
  }
  if (prefix.len < 2) prefix.len = 0;
  const auto rarer = [&prefix](int k, int than) {
    return commonness(static_cast<char>(prefix.is[k])) < commonness(static_cast<char>(prefix.is[than]));
  };
  for (int k = 1; k < prefix.len; ++k)
    if (rarer(k, prefix.rare)) prefix.rare = k;
  prefix.rare2 = prefix.rare == 0 ? 1 : 0;
  for (int k = 0; k < prefix.len; ++k)
    if (k != prefix.rare && rarer(k, prefix.rare2)) prefix.rare2 = k;
  if (prefix.len == 0 && tables.tuples.count == 0 && plan->only_byte < 0 && !plan->every_start && !plan->no_start)
    find_anchor(plan, root->next->next, root->arg.value);
}

// The tests' switch for every compile: the forced engine in the high byte,
// the width in the low one.
constexpr uint16_t kNotForced = static_cast<uint16_t>(varnek::ScanWidth::k32);
std::atomic<uint16_t> g_forced{kNotForced};

// The ranges a position at a time are the pairs' scan where its table is
// there (the processor has no blocks: the pairs were chosen), or the first
// bytes' (a test narrowed the width).
void narrow_scan(PatPlan &plan) {
  if (plan.scan == PatPlan::kScanRanges && plan.width == varnek::ScanWidth::kPlain)
    plan.scan = plan.pairs != nullptr ? PatPlan::kScanPairs : PatPlan::kScanStarts;
}

void apply(PatPlan &plan, varnek::Forced engine, varnek::ScanWidth width) {
  using varnek::Forced;
  using varnek::MemoUse;
  const PatPlan::Built &built = plan.built;
  plan.first_look = built.first_look;
  plan.every_start = built.every_start;
  plan.required = built.required;
  plan.program = built.program;
  plan.dispatched = built.dispatched;
  plan.shaped = built.shaped;
  plan.memo_use = built.memo_use;
  plan.width = width < built.width ? width : built.width;
  plan.scan = built.scan;
  narrow_scan(plan);
  switch (engine) {
    case Forced::kChoice: return;
    case Forced::kMemo: plan.memo_use = MemoUse::kAtOnce; return;
    case Forced::kLateMemo:
      if (plan.memo_use == MemoUse::kOnDemand) plan.memo_use = MemoUse::kLate;
      return;
    case Forced::kFilter:
      if (plan.memo_use == MemoUse::kOnDemand) plan.memo_use = MemoUse::kFilterAtOnce;
      return;
    case Forced::kEveryStart:
      plan.first_look = PatPlan::kLookEvery;
      plan.every_start = true;
      plan.required = -1;
      plan.dispatched = 0;
      [[fallthrough]];
    case Forced::kWalk: plan.program = nullptr; [[fallthrough]];
    case Forced::kProgram:
      plan.shaped = false;
      plan.memo_use = MemoUse::kNone;
      return;
  }
}

}  // namespace

void varnek::force(const PatNode *root, Forced engine, ScanWidth width) {
  if (root != nullptr && root->kind == NODE_ROOT && root->arg.plan != nullptr) apply(*root->arg.plan, engine, width);
}

void varnek::force_compiles(Forced engine, ScanWidth width) {
  g_forced.store(static_cast<uint16_t>(static_cast<unsigned>(engine) << 8 | static_cast<unsigned>(width)),
                 std::memory_order_relaxed);
}

// The bytes a line may begin with for a match of a pattern whose every
// alternative begins with '^'; every byte where the plan cannot tell.
void plan_line_begins(PatPlan *plan, const uint64_t *alts_by_byte, size_t min_len) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const bool may = plan->dispatched == 0 || min_len == 0 ||
                     (alts_by_byte != nullptr ? alts_by_byte[byte] != 0
                                              : plan->alt_plans[0].any || pat_has_bit(&plan->alt_plans[0].first, byte));
    plan->line_begins[byte] = may ? 1 : 0;
  }
}

PatPlan *varnek::pat_plan_new(const PatNode *root) {
  int alternatives = 0;
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain) ++alternatives;
  const bool dispatch = alternatives >= 1 && alternatives <= kDispatchLimit;
  Layout layout = layout_of(root, alternatives, dispatch);
  auto *plan = static_cast<PatPlan *>(heap_alloc(layout.tables_at));
  if (plan == nullptr) return nullptr;
  std::memset(static_cast<void *>(plan), 0, layout.tables_at);
  ScanTables tables{};
  plan->only_byte = -1;
  plan->required = -1;
  plan->anchor = -1;
  plan->refs = backrefs(root->next, 0);
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain)
    plan->captures = static_cast<uint16_t>(plan->captures | pat_captures_in(b->next));
  for (int k = 9; k > 0 && plan->capture_top == 0; --k)
    if ((plan->captures >> k) & 1) plan->capture_top = static_cast<uint8_t>(k);

  const int tuple_len = plan_alternatives(plan, tables, root, dispatch);
  if (dispatch) plan->dispatched = alternatives;
  const bool dispatch_table = dispatch && alternatives > 1;
  if (dispatch_table) {
    auto *alts_by_byte = reinterpret_cast<uint64_t *>(reinterpret_cast<char *>(plan) + layout.alts_at);
    plan_dispatch_table(plan, alts_by_byte, alternatives);
  }
  plan_first_bytes(plan);
  plan_tuples(plan, tables.tuples, root, tuple_len);
  find_ranges(plan);
  plan_prefix(plan, tables, root, alternatives);
  plan->first_byte_decides = tables.prefix.len < 2 && tables.tuples.count == 0 && plan->anchor < 0;
  plan->first_look = plan->every_start ? PatPlan::kLookEvery
               : plan->bol ? (plan->no_start ? PatPlan::kLookBolOnly : PatPlan::kLookBol)
                           : (plan->no_start ? PatPlan::kLookNever : PatPlan::kLookScan);
  if (plan->first_look == PatPlan::kLookBolOnly) {
    const auto *alts_by_byte = dispatch_table ? reinterpret_cast<const uint64_t *>(
                                                    reinterpret_cast<const char *>(plan) + layout.alts_at)
                                              : nullptr;
    plan_line_begins(plan, alts_by_byte, static_cast<size_t>(root->arg.value));
  }
  plan->scan = tables.prefix.len >= 2    ? PatPlan::kScanPrefix
               : plan->only_byte >= 0         ? PatPlan::kScanOnly
               : plan->anchor >= 0       ? PatPlan::kScanAnchor
               : tables.tuples.count > 0 ? PatPlan::kScanTuples
               : plan->nranges > 0       ? PatPlan::kScanRanges
               : plan->pairs_on          ? PatPlan::kScanPairs
                                         : PatPlan::kScanStarts;
  plan->width = pat_scan_width(plan->scan);
  // A processor without the ranges' blocks takes the next scan that applies;
  // the plan remembers the one chosen, which force() narrows again.
  const PatPlan::Scan chosen = plan->scan;
  if (plan->scan == PatPlan::kScanRanges && plan->width == varnek::ScanWidth::kPlain)
    plan->scan = plan->pairs_on ? PatPlan::kScanPairs : PatPlan::kScanStarts;

  // The plan's own block, now that its scan's tables are known.
  const size_t tables_bytes = tables_size(plan->scan);
  layout.program_at = aligned(layout.tables_at + tables_bytes, alignof(void *));
  layout.size = layout.program_at + layout.program_size;
  auto *whole = static_cast<PatPlan *>(heap_alloc(layout.size));
  if (whole == nullptr) {
    heap_free(plan);
    return nullptr;
  }
  char *const block = reinterpret_cast<char *>(whole);
  std::memcpy(block, static_cast<const void *>(plan), layout.tables_at);
  heap_free(plan);
  plan = whole;
  if (dispatch_table) plan->alts_by_byte = reinterpret_cast<const uint64_t *>(block + layout.alts_at);
  void *const at = block + layout.tables_at;
  switch (plan->scan) {
    case PatPlan::kScanPrefix:
      plan->prefix = static_cast<const PrefixScan *>(std::memcpy(at, &tables.prefix, tables_bytes));
      break;
    case PatPlan::kScanTuples:
      plan->tuples = static_cast<const TupleScan *>(std::memcpy(at, &tables.tuples, tables_bytes));
      break;
    case PatPlan::kScanPairs:
      plan->pairs = static_cast<const PairScan *>(std::memcpy(at, &tables.pairs, tables_bytes));
      break;
    default: break;
  }
  if (layout.program_size != 0) plan->program = varnek::pat_program_build(root, block + layout.program_at);
  if (const varnek::PatProgram *program = plan->program; program != nullptr && !plan->bol && !plan->every_start) {
    plan->shaped =
        program->shape == varnek::kShapeByte || (program->shape == varnek::kShapeRun && program->ops[0].min <= 1);
  }
  plan->memo_use = varnek::MemoUse::kOnDemand;
  plan->built = PatPlan::Built{plan->first_look, plan->every_start, plan->required, plan->program, plan->dispatched,
                               plan->shaped,     plan->memo_use,    plan->width,    chosen};
  const uint16_t forced = g_forced.load(std::memory_order_relaxed);
  if (forced != kNotForced)
    apply(*plan, static_cast<varnek::Forced>(forced >> 8), static_cast<varnek::ScanWidth>(forced & 0xFF));
  return plan;
}
