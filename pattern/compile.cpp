// The pattern compiler: one left-to-right pass that builds the node graph,
// numbers the captures and computes the minimum length.
#include <algorithm>

#include "bytes.h"
#include "heap.h"
#include "nodes.h"
#include "plan.h"

using namespace varnek;

int16_t pat_parse(const char **position, PatNode **out, int top_level, char terminator,
                  int *capture_count, int *min_len, int depth, uint16_t opts);

namespace {

// A minimum length is a lower bound; clamping at both ends keeps it one.
int saturate(long value) { return static_cast<int>(std::clamp(value, 0L, long{PAT_MIN_LEN_MAX})); }

unsigned char byte_at(const char *p) { return static_cast<unsigned char>(*p); }

// A release that met a foreign node turns any failure into corruption.
int16_t corrupt_or(int release_failed, int16_t code) {
  return release_failed ? static_cast<int16_t>(PAT_ECORRUPT) : code;
}

// Reads a run of digits; the value stops growing once it is past 255.
int read_count(const char *&p) {
  int n = 0;
  while (is_digit(byte_at(p))) {
    if (n <= 255) n = n * 10 + (byte_at(p) - '0');
    ++p;
  }
  return n;
}

bool at_close_brace(const char *p) { return p[0] == '\\' && p[1] == '}'; }

// The members of a set; p is on the '[' and is left on the closing ']'.
int16_t parse_set(const char *&p, PatNode *node, bool fold) {
  node->kind = NODE_SET;
  ++p;
  if (*p == '^') {
    node->kind = NODE_NOTSET;
    ++p;
  }
  const char *first = p;
  node->arg.set = static_cast<PatSet *>(heap_alloc(sizeof(PatSet)));
  if (node->arg.set == nullptr) return PAT_ENOMEM;
  *node->arg.set = PatSet{};
  auto add = [&](unsigned char c) {
    pat_set_bit(c, node->arg.set);
    if (fold && is_letter(c)) {
      pat_set_bit(up_letter(c), node->arg.set);
      pat_set_bit(low_letter(c), node->arg.set);
    }
  };
  if (*p == ']') {
    add(']');
    ++p;
  }
  while (*p != '\0' && *p != ']') {
    if (*p == '-' && (p == first || p[1] == ']')) {
      add('-');
    } else if (*p == '-' && p[1] == '\0') {
      ++p;
      break;
    } else if (*p == '-') {
      ++p;
      unsigned char lo = byte_at(p - 2), hi = byte_at(p);
      if (lo > hi) std::swap(lo, hi);
      for (int c = lo; c <= hi; ++c) add(static_cast<unsigned char>(c));
    } else {
      add(byte_at(p));
    }
    ++p;
  }
  return *p == '\0' ? PAT_ESET : PAT_OK;
}

// '\{n\}', '\{n,\}' or '\{n,m\}'; p is on the backslash and is left on the '}'.
int16_t parse_bounds(const char *&p, PatNode *node) {
  node->kind = NODE_CLOSURE;
  p += 2;
  if (!is_digit(byte_at(p))) return PAT_ERANGE;
  int n = read_count(p);
  if (n > 255) return PAT_EBOUND;
  int m = 0;
  if (at_close_brace(p)) {
    m = n;
  } else {
    if (*p != ',') return PAT_ERANGE;
    ++p;
    if (!at_close_brace(p)) {
      if (!is_digit(byte_at(p))) return PAT_ERANGE;
      m = read_count(p);
      if (m > 255) return PAT_EBOUND;
      if (m < n || !at_close_brace(p)) return PAT_ERANGE;
    }
  }
  ++p;
  node->arg.min = static_cast<uint8_t>(n);
  node->arg.max = static_cast<uint8_t>(m);
  return PAT_OK;
}

void make_literal(PatNode *node, unsigned char c, bool fold) {
  node->kind = fold ? NODE_FOLDLIT : NODE_LITERAL;
  node->arg.value = fold ? up_letter(c) : c;
}

// One alternative's sequence, up to '|', the terminator or the end of the
// pattern; *p is left on the byte that ended it.
struct Sequence {
  const char *p;
  int top_level;
  char terminator;
  int *capture_count;
  int depth;        // nesting the matcher needs at this point
  uint16_t opts;    // the option table as the compile began
  int min_len = 0;  // this alternative's minimum length
  PatNode *branch = nullptr;

  int16_t fail(int16_t code, PatNode *building) {
    if (building != nullptr) {
      if (building->kind == NODE_SET || building->kind == NODE_NOTSET) heap_free(building->arg.set);
      heap_free(building);
    }
    int corrupt = pat_free_list(branch);
    branch = nullptr;
    return corrupt_or(corrupt, code);
  }

  int16_t parse() {
    if (pat_node_new(&branch) != PAT_OK) return PAT_ENOMEM;
    branch->kind = NODE_BRANCH;
    PatNode *tail = branch, *prev = nullptr;
    bool fold = false;
    int last_len = 0;

    if (top_level && pat_opt(opts, OPT_ANCHORS) && *p == '^') {
      PatNode *bol;
      if (pat_node_new(&bol) != PAT_OK) return fail(PAT_ENOMEM, nullptr);
      bol->kind = NODE_BOL;
      branch->next = bol;
      tail = bol;
      ++p;
    }

    while (*p != '\0' && *p != terminator) {
      PatNode *node;
      if (pat_node_new(&node) != PAT_OK) return fail(PAT_ENOMEM, nullptr);
      unsigned char c = byte_at(p);
      int16_t status = PAT_OK;
      long add = 0;       // to min_len
      long repeat = -1;   // for a repeat: how many times its item counts, -1 otherwise

      switch (c) {
        case '|':
          heap_free(node);
          return PAT_OK;
        case '.':
          node->kind = NODE_ANY;
          add = 1;
          last_len = 1;
          break;
        case '[':
          status = parse_set(p, node, fold);
          add = 1;
          last_len = 1;
          break;
        case '*':
          node->kind = NODE_CLOSURE;
          repeat = 0;
          break;
        case '+':
          node->kind = NODE_CLOSURE;
          node->arg.min = 1;
          repeat = 1;
          break;
        case '?':
          node->kind = NODE_CLOSURE;
          node->arg.max = 1;
          repeat = 0;
          break;
        case '(': {
          if (depth + 1 > PAT_DEPTH_LIMIT) return fail(PAT_ELIMIT, node);
          ++p;
          if (*capture_count < 9) {
            node->kind = static_cast<int16_t>(NODE_CAPTURE1 + *capture_count);
            ++*capture_count;
          } else {
            node->kind = NODE_GROUP;
          }
          int group_len = 0;
          status = pat_parse(&p, &node->arg.chain, 0, ')', capture_count, &group_len, depth + 1, opts);
          if (status != PAT_OK) {
            heap_free(node);
            return fail(status, nullptr);
          }
          add = group_len;
          last_len = group_len;
          break;
        }
        case '$':
          if (pat_opt(opts, OPT_ANCHORS) && (p[1] == '\0' || p[1] == '|')) {
            node->kind = NODE_EOL;
          } else {
            make_literal(node, '$', false);
            add = 1;
            last_len = 1;
          }
          break;
        case '\\': {
          unsigned char e = byte_at(p + 1);
          if (e == '\0') {
            status = PAT_EESCAPE;
          } else if (pat_opt(opts, OPT_CASE_SWITCH) && (e == '<' || e == '>')) {
            ++p;
            fold = e == '<';
            node->kind = NODE_CASESW;
          } else if (pat_opt(opts, OPT_ESCAPES) && is_esc_letter(e)) {
            ++p;
            if (e == 'x' || e == 'X') {
              int v = hex_pair(p + 1);
              if (v < 0) {
                status = PAT_EHEX;
                break;
              }
              p += 2;
              make_literal(node, static_cast<unsigned char>(v), false);
            } else {
              make_literal(node, esc_char(e), false);
            }
            add = 1;
            last_len = 1;
          } else if (e == '{') {
            status = parse_bounds(p, node);
            if (status == PAT_OK) repeat = node->arg.min;
          } else if (is_digit(e)) {
            ++p;
            if (e == '0') {
              status = PAT_ECAPTURE;
              break;
            }
            node->kind = fold ? NODE_FOLDREF : NODE_BACKREF;
            node->arg.value = static_cast<int16_t>(e - '0');
            last_len = 0;
          } else {
            ++p;
            make_literal(node, e, fold);
            add = 1;
            last_len = 1;
          }
          break;
        }
        default:
          make_literal(node, c, fold);
          add = 1;
          last_len = 1;
          break;
      }
      if (status != PAT_OK) return fail(status, node);

      if (node->kind == NODE_CASESW) {
        heap_free(node);
      } else if (node->kind == NODE_CLOSURE) {
        if (prev == nullptr || prev->kind == NODE_CLOSURE) return fail(PAT_ECLOSURE, node);
        if (depth + 1 > PAT_DEPTH_LIMIT) return fail(PAT_ELIMIT, node);
        ++depth;  // what follows a repeat is matched one call deeper
        prev->next = node;
        node->next = tail;
        prev = node;
        // '+' counts its item once, as it stands; the others take it back or multiply it.
        if (repeat != 1 || c != '+') min_len = saturate(min_len + (repeat - 1) * last_len);
        last_len = c == '+' ? last_len : 0;
      } else {
        tail->next = node;
        prev = tail;
        tail = node;
        min_len = saturate(min_len + add);
      }
      ++p;
    }
    return PAT_OK;
  }
};

}  // namespace

// Parses the alternatives of one branch chain, up to the terminator. The
// alternatives are parsed in a loop, so that their number costs no stack.
int16_t pat_parse(const char **position, PatNode **out, int top_level, char terminator,
                  int *capture_count, int *min_len, int depth, uint16_t opts) {
  *out = nullptr;
  const char *p = *position;
  PatNode *first = nullptr, *last = nullptr;
  int shared_count = 0;
  long alternatives = 0;
  int smallest = 0;
  for (;;) {
    if (++alternatives > PAT_ALT_LIMIT && top_level) {
      int corrupt = pat_free_list(first);
      *position = p - 1;  // the bar that opened one alternative too many
      return corrupt_or(corrupt, PAT_ELIMIT);
    }
    if (top_level) shared_count = 0;
    Sequence seq{p, top_level, terminator, top_level ? &shared_count : capture_count, depth, opts};
    int16_t status = seq.parse();
    p = seq.p;
    if (status != PAT_OK) {
      int corrupt = pat_free_list(first);
      *position = p;
      return corrupt_or(corrupt, status);
    }
    if (first == nullptr) first = seq.branch; else last->arg.chain = seq.branch;
    last = seq.branch;
    smallest = alternatives == 1 ? seq.min_len : std::min(smallest, seq.min_len);
    if (*p != '|') break;
    ++p;
  }
  if (*p == '\0' && !top_level) {
    int corrupt = pat_free_list(first);
    *position = p;
    return corrupt_or(corrupt, PAT_EPAREN);
  }
  *out = first;
  *min_len = saturate(long{*min_len} + smallest);
  *position = p;
  return PAT_OK;
}

extern "C" int16_t pat_compile(const char *pattern, PatNode **out, const char **errpos) {
  if (pattern == nullptr || out == nullptr || errpos == nullptr) return PAT_ENULL;
  *errpos = pattern;
  *out = nullptr;
  if (*pattern == '\0') return PAT_EMPTY;
  int captures = 0, min_len = 0;
  PatNode *chain;
  // One reading for the whole pattern: a change made meanwhile on another
  // thread must not give its two halves two different syntaxes.
  const uint16_t opts = pat_opts_now();
  int16_t status = pat_parse(errpos, &chain, 1, '\0', &captures, &min_len, 0, opts);
  if (status != PAT_OK) return status;
  PatNode *root;
  if (pat_node_new(&root) != PAT_OK) {
    return corrupt_or(pat_free_list(chain), PAT_ENOMEM);
  }
  root->kind = NODE_ROOT;
  root->arg.value = static_cast<int16_t>(min_len);
  root->next = chain;
  root->arg.plan = varnek::pat_plan_new(root);
  if (root->arg.plan == nullptr) {
    pat_free_list(root);
    return PAT_ENOMEM;
  }
  *out = root;
  *errpos = nullptr;
  return PAT_OK;
}
