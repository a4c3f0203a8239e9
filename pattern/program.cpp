// The flat program: lowering the node graph, and the loop that runs it.
//
// The node walk recurses through a sequence's repeats and through every
// group, and dispatches on the node's kind at each step; a trial that fails
// at its second byte still pays for all of it. Here a trial is one loop
// over an array. Its only state besides the position is a stack of frames,
// one per place where the walk would have a choice left:
//  - a repeat that may still give back (the walk's loop over the rest);
//  - a group's next alternative;
//  - a repeat of a group in the middle of an iteration, whose failure ends the run.
// A group's success drops the frames its alternative pushed, which is what
// makes groups keep their first success. Every live frame belongs to a
// different operation, so the stack never holds more frames than the
// program has such operations, and a fixed array on the machine stack serves.
#include "program.h"

#include <cstring>

#include "bytes.h"
#include "plan.h"
#include "search.h"

namespace varnek {

namespace {

// Deeper nesting is left to the node walk, whose recursion the compiler bounds.
constexpr int kLowerDepth = 64;

bool may_record(const PatNode *node, int depth);

// Whether a match of the item may record a capture.
bool item_records(const PatNode *node, int depth) {
  if (is_capture_kind(node->kind)) return true;
  if (node->kind != NODE_GROUP) return false;
  for (const PatNode *b = node->arg.chain; b != nullptr; b = b->arg.chain)
    if (may_record(b->next, depth + 1)) return true;
  return false;
}

// Whether a match of the sequence may record a capture.
bool may_record(const PatNode *node, int depth) {
  if (depth > kLowerDepth) return true;
  for (; node != nullptr; node = node->next)
    if (item_records(node, depth)) return true;
  return false;
}

bool one_byte(const PatNode *node, PatOp *op) {
  switch (node->kind) {
    case NODE_LITERAL: op->op = OP_BYTE; break;
    case NODE_FOLDLIT: op->op = OP_FOLD; break;
    case NODE_ANY: op->op = OP_ANY; break;
    case NODE_SET: op->op = OP_SET; break;
    case NODE_NOTSET: op->op = OP_NOTSET; break;
    default: return false;
  }
  if (node->kind == NODE_SET || node->kind == NODE_NOTSET) {
    if (node->arg.set == nullptr) return false;
    op->set = node->arg.set;
  }
  op->byte = static_cast<uint8_t>(node->arg.value);
  return true;
}

// One pass over the graph. Without an array it only counts, so that the
// block can be sized; with one, the same pass writes the same operations.
class Lowering {
 public:
  Lowering(PatOp *ops, int32_t *entry) : ops_(ops), entry_(entry) {}

  bool ok = true;
  int32_t count = 0;  // operations
  int regs = 0;
  int frames = 0;

  void root(const PatNode *root) {
    int i = 0;
    for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain, ++i) {
      if (b->kind != NODE_BRANCH) {
        ok = false;
        return;
      }
      const PatNode *first = b->next;
      if (first != nullptr && first->kind == NODE_BOL) first = first->next;
      if (entry_ != nullptr) entry_[i] = count;
      if (first == nullptr) {
        emit(OP_FAIL);
        continue;
      }
      const bool exact = sequence(first, 0);
      emit(OP_MATCH).flags = exact ? kCheckMin : 0;
    }
  }

 private:
  PatOp *ops_;
  int32_t *entry_;
  PatOp scratch_{};

  PatOp &emit(PatOpcode opcode) {
    PatOp &op = ops_ != nullptr ? ops_[count] : scratch_;
    op = PatOp{};
    op.op = opcode;
    ++count;
    return op;
  }
  PatOp &at(int32_t i) { return ops_ != nullptr ? ops_[i] : scratch_; }

  uint16_t reg() { return static_cast<uint16_t>(regs++ < kProgramRegs ? regs - 1 : 0); }

  // A sequence's operations; true when one of its repeats is exact.
  bool sequence(const PatNode *node, int depth) {
    // The last item that may record a capture: a repeat before it has such a rest.
    int last_recording = -1, i = 0;
    for (const PatNode *n = node; n != nullptr; n = n->next, ++i)
      if (item_records(n, depth)) last_recording = i;
    bool exact = false;
    for (i = 0; node != nullptr && ok; ++i) {
      if (node->kind != NODE_CLOSURE) {
        item(node, depth);
        node = node->next;
        continue;
      }
      const PatNode *repeated = node->next;
      if (repeated == nullptr) {
        ok = false;
        break;
      }
      const PatNode *rest = repeated->next;
      uint8_t flags = rest == nullptr ? kRunLast : 0;
      // Below its minimum a repeat's rest is still tried, and a capture it
      // records outlives the failure; without captures there the trying can
      // go, and with it every step below the minimum. A repeat of a group
      // gives back a byte per step but counts an iteration, so its count
      // falls below any minimum, 0 included.
      PatOp one{};
      const bool single = one_byte(repeated, &one);
      if ((node->arg.min > 0 || !single) && rest != nullptr && last_recording > i + 1) {
        flags |= kRunExact;
        exact = true;
      }
      if (rest != nullptr) ++frames;
      if (single) {
        PatOp &op = emit(OP_RUN);
        op.kind = one.op;
        op.byte = one.byte;
        op.set = one.set;
        op.min = node->arg.min;
        op.max = node->arg.max;
        op.flags = flags;
      } else {
        const uint16_t r = reg();
        emit(OP_LOOP).reg = r;
        const int32_t iter = count;
        PatOp &head = emit(OP_ITER);
        head.reg = r;
        head.max = node->arg.max;
        ++frames;
        item(repeated, depth + 1);
        PatOp &next = emit(OP_NEXT);
        next.reg = r;
        next.b = iter;
        const int32_t exit = count;
        PatOp &op = emit(OP_EXIT);
        op.reg = r;
        op.min = node->arg.min;
        op.max = node->arg.max;
        op.flags = flags;
        at(iter).b = exit;
      }
      node = rest;
      ++i;  // the repeated node
    }
    return exact;
  }

  void item(const PatNode *node, int depth) {
    if (depth > kLowerDepth) {
      ok = false;
      return;
    }
    PatOp one{};
    if (one_byte(node, &one)) {
      emit(one.op) = one;
      return;
    }
    switch (node->kind) {
      case NODE_EOL:
        emit(OP_EOL);
        return;
      case NODE_BACKREF:
      case NODE_FOLDREF: {
        if (node->arg.value < 1 || node->arg.value > 9) break;
        PatOp &op = emit(node->kind == NODE_BACKREF ? OP_REF : OP_FOLDREF);
        op.k = static_cast<uint8_t>(node->arg.value);
        return;
      }
      case NODE_GROUP:
        group(node, 0, depth);
        return;
      default:
        if (!is_capture_kind(node->kind)) break;
        group(node, static_cast<uint8_t>(node->kind - '0'), depth);
        return;
    }
    // A kind or an argument that the compiler never builds: the walk reports it.
    ok = false;
  }

  // An alternative that begins with '^' is never tried inside a group, and
  // an empty one never matches.
  static bool tried(const PatNode *branch) {
    return branch->next != nullptr && branch->next->kind != NODE_BOL;
  }

  void group(const PatNode *node, uint8_t k, int depth) {
    const PatNode *chain = node->arg.chain;
    int alternatives = 0;
    for (const PatNode *b = chain; b != nullptr; b = b->arg.chain) {
      if (b->kind != NODE_BRANCH) {
        ok = false;
        return;
      }
      if (tried(b)) ++alternatives;
    }
    if (chain == nullptr) ok = false;
    if (alternatives == 0 || !ok) {
      emit(OP_FAIL);
      return;
    }
    const uint16_t r = reg();
    if (alternatives > 1) ++frames;
    const int32_t start = count;
    PatOp &head = emit(OP_GROUP);
    head.reg = r;
    head.b = -1;
    int32_t previous = start;  // the operation whose `b` names the next alternative
    int32_t ends = -1;         // the ends so far, chained through `b` until the exit is known
    for (const PatNode *b = chain; b != nullptr && ok; b = b->arg.chain) {
      if (!tried(b)) continue;
      if (count != start + 1) {
        const int32_t alt = count;
        emit(OP_ALT).b = -1;
        at(previous).b = alt;
        previous = alt;
      }
      const bool exact = sequence(b->next, depth + 1);
      const int32_t end = count;
      PatOp &op = emit(OP_END);
      op.reg = r;
      op.k = k;
      op.flags = exact ? kCheckMin : 0;
      op.b = ends;
      ends = end;
    }
    if (ops_ == nullptr) return;
    while (ends >= 0) {
      const int32_t older = ops_[ends].b;
      ops_[ends].b = count;
      ends = older;
    }
  }
};

size_t header_size(int alternatives) {
  const size_t head = offsetof(PatProgram, entry) + static_cast<size_t>(alternatives) * sizeof(int32_t);
  return (head + alignof(PatOp) - 1) / alignof(PatOp) * alignof(PatOp);
}

int alternatives_of(const PatNode *root) {
  int n = 0;
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain) ++n;
  return n;
}

// Where the walk would have a choice left.
struct Frame {
  enum Kind : int32_t { kRun, kAlt, kIteration };
  const char *p;    // kRun: where the rest is tried now; else where the way on begins
  const char *low;  // kRun: the last position it gives back to
  const char *c;    // kRun: where the run began
  int64_t k;        // kRun: a success of the rest counts only where p - c >= k
  int32_t pc;       // kRun: the rest; kAlt: the OP_ALT; kIteration: the loop's OP_EXIT
  Kind kind;
};

const char *run_end(const PatOp &op, const char *p, const char *stop) {
  const auto byte = [](const char *q) { return static_cast<unsigned char>(*q); };
  switch (op.kind) {
    case OP_BYTE:
      while (p != stop && byte(p) == op.byte) ++p;
      return p;
    case OP_ANY:
      return stop;
    case OP_SET:
      while (p != stop && pat_has_bit(op.set, byte(p))) ++p;
      return p;
    case OP_NOTSET:
      while (p != stop && !pat_has_bit(op.set, byte(p))) ++p;
      return p;
    default:  // OP_FOLD
      while (p != stop && (is_lower(byte(p)) ? (byte(p) & 0xDF) : byte(p)) == op.byte) ++p;
      return p;
  }
}

bool fold_equal(unsigned char captured, unsigned char text) {
  return captured == text || (is_letter(text) && (captured & 0xDF) == (text & 0xDF));
}

// The first frame from the top, down to `base`, of a repeat whose count is
// below its minimum: that repeat's part of the sequence fails. -1 when none.
int below_minimum(const Frame *stack, int base, int sp) {
  for (int i = sp - 1; i >= base; --i)
    if (stack[i].kind == Frame::kRun && stack[i].p - stack[i].c < stack[i].k) return i;
  return -1;
}

}  // namespace

size_t pat_program_size(const PatNode *root) {
  Lowering counting(nullptr, nullptr);
  counting.root(root);
  if (!counting.ok || counting.regs > kProgramRegs || counting.frames > kProgramFrames) return 0;
  return header_size(alternatives_of(root)) + static_cast<size_t>(counting.count) * sizeof(PatOp);
}

const PatProgram *pat_program_build(const PatNode *root, void *block) {
  auto *program = static_cast<PatProgram *>(block);
  const int alternatives = alternatives_of(root);
  auto *ops = reinterpret_cast<PatOp *>(static_cast<char *>(block) + header_size(alternatives));
  Lowering writing(ops, program->entry);
  writing.root(root);
  program->alternatives = alternatives;
  program->regs = writing.regs;
  program->frames = writing.frames;
  program->ops = ops;
  return program;
}

int16_t pat_program_run(Search &s, const PatProgram &program, int alt, const char *p, const char **match_end) {
  const PatOp *const ops = program.ops;
  const char *const end = s.end;
  PatMatch *const m = s.match;
  Frame stack[kProgramFrames];
  // Per group: where it began and the frames below it. Per loop: where its
  // run began, its count, and where the iteration under way began.
  const char *at[kProgramRegs];
  int64_t count[kProgramRegs];
  const char *iteration[kProgramRegs];
  int sp = 0;
  int32_t pc = program.entry[alt];

  // After a repeat's run from c to p of n iterations: on to its rest, with
  // a frame when it may give back.
  const auto after_run = [&](const PatOp &op, const char *c, int64_t n) {
    if ((op.flags & kRunExact) == 0) {
      if (n < op.min) return false;
      if ((op.flags & kRunLast) == 0) {
        const int64_t k = (p - c) - (n - op.min);
        const char *low = k > 0 ? c + k : c;
        if (low != p) stack[sp++] = Frame{p, low, c, k, pc + 1, Frame::kRun};
      }
    } else {
      stack[sp++] = Frame{p, c, c, (p - c) - (n - op.min), pc + 1, Frame::kRun};
    }
    ++pc;
    return true;
  };

  for (;;) {
    const PatOp &op = ops[pc];
    switch (op.op) {
      case OP_BYTE:
        if (p == end || static_cast<unsigned char>(*p) != op.byte) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_FOLD: {
        if (p == end) goto fail;
        const auto b = static_cast<unsigned char>(*p);
        if ((is_lower(b) ? (b & 0xDF) : b) != op.byte) goto fail;
        ++p;
        ++pc;
        continue;
      }
      case OP_SET:
        if (p == end || !pat_has_bit(op.set, static_cast<unsigned char>(*p))) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_NOTSET:
        if (p == end || pat_has_bit(op.set, static_cast<unsigned char>(*p))) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_ANY:
        if (p == end) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_EOL:
        if (p != end) goto fail;
        ++pc;
        continue;
      case OP_REF:
      case OP_FOLDREF: {
        if (p == end) goto fail;
        const char *from = m->start[op.k];
        if (from != nullptr) {
          const char *to = m->end[op.k];
          if (to - from > end - p) goto fail;
          if (op.op == OP_REF) {
            if (std::memcmp(from, p, static_cast<size_t>(to - from)) != 0) goto fail;
            p += to - from;
          } else {
            for (const char *q = from; q < to; ++q, ++p)
              if (!fold_equal(static_cast<unsigned char>(*q), static_cast<unsigned char>(*p))) goto fail;
          }
        }
        ++pc;
        continue;
      }
      case OP_RUN: {
        if (__builtin_expect(s.credit < 0, 0)) return kRestart;
        const char *c = p;
        p = run_end(op, p, op.max == 0 || end - p <= op.max ? end : p + op.max);
        s.credit -= p - c + 1;
        if (!after_run(op, c, p - c)) goto fail;
        continue;
      }
      case OP_GROUP:
        if (p == end) goto fail;
        at[op.reg] = p;
        count[op.reg] = sp;
        if (op.b >= 0) stack[sp++] = Frame{p, nullptr, nullptr, 0, op.b, Frame::kAlt};
        ++pc;
        continue;
      case OP_END: {
        const int base = static_cast<int>(count[op.reg]);
        if ((op.flags & kCheckMin) != 0) {
          const int cut = below_minimum(stack, base, sp);
          if (cut >= 0) {
            sp = cut;
            goto fail;
          }
        }
        sp = base;
        if (op.k != 0 && m->start[op.k] == nullptr) {
          // The first iteration that records a capture keeps it.
          m->start[op.k] = at[op.reg];
          m->end[op.k] = p;
          s.recorded |= 1u << op.k;
        }
        pc = op.b;
        continue;
      }
      case OP_LOOP:
        if (__builtin_expect(s.credit < 0, 0)) return kRestart;
        at[op.reg] = p;
        count[op.reg] = 0;
        ++pc;
        continue;
      case OP_ITER:
        if (p != end && (op.max == 0 || count[op.reg] < op.max)) {
          iteration[op.reg] = p;
          stack[sp++] = Frame{p, nullptr, nullptr, 0, op.b, Frame::kIteration};
          ++pc;
        } else {
          pc = op.b;
        }
        continue;
      case OP_NEXT:
        --sp;  // the iteration's frame: the iteration's own were dropped at its end
        ++count[op.reg];
        if (p == iteration[op.reg] && ops[op.b].max == 0) {
          // An empty iteration stands for endless ones.
          count[op.reg] = kUnbounded;
          pc = ops[op.b].b;
        } else {
          pc = op.b;
        }
        continue;
      case OP_EXIT: {
        const char *c = at[op.reg];
        s.credit -= p - c + 1;
        if (!after_run(op, c, count[op.reg])) goto fail;
        continue;
      }
      case OP_MATCH:
        if ((op.flags & kCheckMin) != 0) {
          const int cut = below_minimum(stack, 0, sp);
          if (cut >= 0) {
            sp = cut;
            goto fail;
          }
        }
        *match_end = p;
        return PAT_OK;
      default:  // OP_FAIL; OP_ALT is only reached through its frame
        goto fail;
    }
  fail:
    for (;;) {
      if (sp == 0) return PAT_NOMATCH;
      Frame &f = stack[sp - 1];
      if (f.kind == Frame::kRun) {
        if (f.p == f.low) {
          --sp;
          continue;
        }
        p = --f.p;
        pc = f.pc;
      } else if (f.kind == Frame::kAlt) {
        p = f.p;
        pc = f.pc + 1;
        if (ops[f.pc].b >= 0) f.pc = ops[f.pc].b;
        else --sp;
      } else {
        // The iteration failed: the run ends where it began.
        p = f.p;
        pc = f.pc;
        --sp;
      }
      break;
    }
  }
}

}  // namespace varnek
