// The matcher: a backtracking search that walks the node graph directly.
// A group's first success is final; within a sequence the only backtracking
// is a repeat giving back one byte at a time to the rest of its sequence.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "heap.h"
#include "nodes.h"

using namespace varnek;

struct PatPlan {
  PatSet first;      // bytes at which an alternative without '^' may begin a match
  int only = -1;     // the one byte of `first`, or -1
  bool none = false; // `first` is empty
  bool every = false;  // every byte is in `first`: nothing can be skipped
  bool bol = false;  // some alternative begins with '^'
};

namespace {

constexpr PatMatch kCleared = {-1, {}, {}};
// An empty iteration of an unbounded repeat stands for endless ones: the
// count is then past any minimum however much is given back.
constexpr int64_t kUnbounded = INT64_MAX / 2;

struct Search {
  const char *end;  // the end of the text: no byte here or beyond is read
  PatMatch *match;
};

int16_t pat_match_seq(const Search &s, const char *pos, const PatNode *node, const char **match_end);
int16_t pat_match_alts(const Search &s, const char *pos, const PatNode *branch, const char *line_start,
                       const char **match_end, int16_t *alt_count);

bool fold_equal(unsigned char captured, unsigned char text) {
  return captured == text || (is_letter(text) && (captured & 0xDF) == (text & 0xDF));
}

// Tests one node at *pos: 0 when it does not match, a negative value on an
// error (stored in *status), otherwise 1 + the bytes consumed, *pos moved past them.
int64_t pat_match_node(const Search &s, const char **pos, const PatNode *node, int16_t *status) {
  *status = PAT_OK;
  if (*pos == s.end) return node->kind == NODE_EOL ? 1 : 0;
  const auto b = static_cast<unsigned char>(**pos);
  auto one_byte = [pos](bool hit) -> int64_t {
    if (!hit) return 0;
    ++*pos;
    return 2;
  };
  switch (node->kind) {
    case NODE_LITERAL: return one_byte(b == static_cast<unsigned char>(node->arg.value));
    case NODE_FOLDLIT:
      return one_byte((is_lower(b) ? (b & 0xDF) : b) == static_cast<unsigned char>(node->arg.value));
    case NODE_ANY: return one_byte(true);
    case NODE_SET:
      if (node->arg.set == nullptr) break;
      return one_byte(pat_has_bit(node->arg.set, b));
    case NODE_NOTSET:
      if (node->arg.set == nullptr) break;
      return one_byte(!pat_has_bit(node->arg.set, b));
    case NODE_EOL: return 0;  // holds only at the end of the text
    case NODE_BACKREF:
    case NODE_FOLDREF: {
      const int k = node->arg.value;
      if (k < 1 || k > 9) break;
      const char *from = s.match->start[k];
      if (from == nullptr) return 1;
      const char *to = s.match->end[k];
      const char *p = *pos;
      for (const char *q = from; q < to; ++q, ++p) {
        if (p == s.end) return 0;
        auto c = static_cast<unsigned char>(*q), t = static_cast<unsigned char>(*p);
        if (c != t && (node->kind == NODE_BACKREF || !fold_equal(c, t))) return 0;
      }
      *pos = p;
      return 1 + (to - from);
    }
    default: {
      if (node->kind != NODE_GROUP && !is_capture_kind(node->kind)) break;
      const char *group_end;
      int16_t counter = -1;
      int16_t st = pat_match_alts(s, *pos, node->arg.chain, nullptr, &group_end, &counter);
      if (st == PAT_NOMATCH) return 0;
      if (st != PAT_OK) {
        *status = st;
        return -1;
      }
      if (node->kind != NODE_GROUP) {
        const int k = node->kind - '0';
        // The first iteration that records a capture keeps it.
        if (s.match->start[k] == nullptr) {
          s.match->start[k] = *pos;
          s.match->end[k] = group_end;
        }
      }
      const int64_t n = group_end - *pos;
      *pos = group_end;
      return n + 1;
    }
  }
  // A kind or an argument that the compiler never builds.
  *status = PAT_ECORRUPT;
  return -1;
}

int16_t pat_match_seq(const Search &s, const char *pos, const PatNode *node, const char **match_end) {
  if (node == nullptr) return PAT_NOMATCH;  // an empty sequence never matches
  const char *p = pos;
  int16_t status;
  while (node != nullptr) {
    if (node->kind != NODE_CLOSURE) {
      int64_t r = pat_match_node(s, &p, node, &status);
      if (r == 0) return PAT_NOMATCH;
      if (r < 0) return status;
      node = node->next;
      continue;
    }
    const PatNode *repeated = node->next;
    if (repeated == nullptr) return PAT_ECORRUPT;
    const int64_t min = node->arg.min, max = node->arg.max;
    int64_t count = 0;
    const char *c = p;
    while (p != s.end && (max == 0 || count < max)) {
      int64_t r = pat_match_node(s, &p, repeated, &status);
      if (r == 0) break;
      if (r < 0) return status;
      ++count;
      if (r == 1 && max == 0) {
        count = kUnbounded;
        break;
      }
    }
    const PatNode *rest = repeated->next;
    if (rest == nullptr) {
      if (count < min) return PAT_NOMATCH;
      break;
    }
    for (;;) {
      int16_t st = pat_match_seq(s, p, rest, match_end);
      if (st == PAT_OK) return count < min ? PAT_NOMATCH : PAT_OK;
      if (st != PAT_NOMATCH) return st;
      if (p == c) return PAT_NOMATCH;
      --p;
      --count;
    }
  }
  *match_end = p;
  return PAT_OK;
}

int16_t pat_match_alts(const Search &s, const char *pos, const PatNode *branch, const char *line_start,
                       const char **match_end, int16_t *alt_count) {
  for (;;) {
    if (branch == nullptr || branch->kind != NODE_BRANCH) return PAT_ECORRUPT;
    const PatNode *first = branch->next;
    bool tried = true;
    if (first != nullptr && first->kind == NODE_BOL) {
      tried = pos == line_start;
      first = first->next;
    }
    if (tried) {
      int16_t st = pat_match_seq(s, pos, first, match_end);
      if (st != PAT_NOMATCH) return st;
    }
    if (branch->arg.chain == nullptr) return PAT_NOMATCH;
    if (*alt_count >= 0) {
      ++*alt_count;
      *s.match = kCleared;
    }
    branch = branch->arg.chain;
  }
}

// One start position, as the literal search tries it.
int16_t trial(const Search &s, const PatNode *root, const char *p, const char *line_start) {
  int16_t counter = 0;
  *s.match = kCleared;
  const char *match_end;
  int16_t st = pat_match_alts(s, p, root->next, line_start, &match_end, &counter);
  if (st == PAT_OK) {
    s.match->alt = counter;
    s.match->start[0] = p;
    s.match->end[0] = match_end;
  }
  return st;
}

// The next position from p on, up to last, at which an alternative without
// '^' may begin; null when there is none.
const char *next_candidate(const PatPlan &plan, const char *p, const char *last) {
  if (plan.only >= 0) {
    return static_cast<const char *>(std::memchr(p, plan.only, static_cast<size_t>(last - p) + 1));
  }
  for (; p <= last; ++p)
    if (pat_has_bit(&plan.first, static_cast<unsigned char>(*p))) return p;
  return nullptr;
}

// ---- the search plan: which bytes can begin a match ------------------------

struct First {
  PatSet bytes{};
  bool nullable = false;  // may match without consuming a byte
  bool unknown = false;   // may begin with any byte
};

void add_all(PatSet &to, const PatSet &from) {
  for (int i = 0; i < 32; ++i) to.bits[i] = static_cast<unsigned char>(to.bits[i] | from.bits[i]);
}

First first_of_seq(const PatNode *node, int depth);

First first_of_node(const PatNode *node, int depth) {
  First f;
  switch (node->kind) {
    case NODE_LITERAL:
      pat_set_bit(static_cast<unsigned char>(node->arg.value), &f.bytes);
      break;
    case NODE_FOLDLIT:
      for (int b = 0; b < 256; ++b) {
        auto c = static_cast<unsigned char>(b);
        if ((is_lower(c) ? (c & 0xDF) : c) == static_cast<unsigned char>(node->arg.value)) pat_set_bit(b, &f.bytes);
      }
      break;
    case NODE_SET:
      f.bytes = *node->arg.set;
      break;
    case NODE_NOTSET:
      for (int i = 0; i < 32; ++i) f.bytes.bits[i] = static_cast<unsigned char>(~node->arg.set->bits[i]);
      break;
    case NODE_EOL:
      break;  // never holds at a start position, which is never the end of the text
    case NODE_GROUP:
    default:
      if (node->kind == NODE_GROUP || is_capture_kind(node->kind)) {
        for (const PatNode *b = node->arg.chain; b != nullptr; b = b->arg.chain) {
          First alt = first_of_seq(b->next, depth + 1);
          add_all(f.bytes, alt.bytes);
          f.nullable = f.nullable || alt.nullable;
          f.unknown = f.unknown || alt.unknown;
        }
        break;
      }
      f.unknown = true;  // '.', back-references: anything
      f.nullable = node->kind != NODE_ANY;
      break;
  }
  return f;
}

First first_of_seq(const PatNode *node, int depth) {
  First f;
  if (node == nullptr) return f;  // an empty sequence never matches
  f.nullable = true;
  // Deep nesting only costs precision.
  if (depth > 64) {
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

}  // namespace

PatPlan *pat_plan_new(const PatNode *root) {
  auto *plan = static_cast<PatPlan *>(heap_alloc(sizeof(PatPlan)));
  if (plan == nullptr) return nullptr;
  *plan = PatPlan{};
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain) {
    if (b->next != nullptr && b->next->kind == NODE_BOL) {
      plan->bol = true;
      continue;
    }
    First f = first_of_seq(b->next, 0);
    // A sequence that may match empty may match at any position.
    if (f.unknown || f.nullable) {
      plan->every = true;
      break;
    }
    add_all(plan->first, f.bytes);
  }
  int members = 0;
  for (int c = 0; c < 256; ++c) {
    if (pat_has_bit(&plan->first, static_cast<unsigned char>(c))) {
      ++members;
      plan->only = c;
    }
  }
  if (members != 1) plan->only = -1;
  plan->none = members == 0;
  if (members == 256) plan->every = true;
  return plan;
}

extern "C" int16_t pat_search_len(const PatNode *pattern, const char *text, size_t len, int at_line_start,
                                  PatMatch *match) {
  if (pattern == nullptr || text == nullptr || match == nullptr) return PAT_ENULL;
  *match = kCleared;
  if (pattern->kind != NODE_ROOT) return PAT_ECORRUPT;
  const auto n = static_cast<int64_t>(len);
  const int64_t m = pattern->arg.value;
  if (n < m || n == 0) return PAT_NOMATCH;
  const Search s{text + len, match};
  const char *line_start = at_line_start ? text : nullptr;
  // The end of the text is never a start position.
  const char *last = text + (m > 0 ? n - m : n - 1);
  const PatPlan *plan = pattern->arg.plan;
  if (plan == nullptr || plan->every) {
    for (const char *p = text; p <= last; ++p) {
      int16_t st = trial(s, pattern, p, line_start);
      if (st != PAT_NOMATCH) return st;
    }
    return PAT_NOMATCH;
  }
  const char *p = text;
  const char *tried = nullptr;
  if (plan->bol && line_start != nullptr) {
    int16_t st = trial(s, pattern, p, line_start);
    if (st != PAT_NOMATCH) return st;
    tried = p++;
  }
  while (!plan->none && p <= last) {
    p = next_candidate(*plan, p, last);
    if (p == nullptr) break;
    int16_t st = trial(s, pattern, p, line_start);
    if (st != PAT_NOMATCH) return st;
    tried = p++;
  }
  // The record after a failed search holds what the last trial left; a
  // skipped last position is tried after all, so that it does.
  if (tried != last) {
    int16_t st = trial(s, pattern, last, line_start);
    assert(st != PAT_OK);  // the plan skips no position that can match
    return st;
  }
  return PAT_NOMATCH;
}

extern "C" int16_t pat_search(const PatNode *pattern, const char *text, int at_line_start, PatMatch *match) {
  if (pattern == nullptr || text == nullptr || match == nullptr) return PAT_ENULL;
  return pat_search_len(pattern, text, std::strlen(text), at_line_start, match);
}
