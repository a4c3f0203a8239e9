// The flat program's lowering: one pass over the node graph, which counts
// the operations first and then writes them into the plan's block.
#include "program.h"

#include <cstring>

#include "bytes.h"
#include "single_byte.h"

namespace varnek {

namespace {

// The single bytes after a leading run that the search checks for all the
// run's starts at once (PatProgram::lead_run): a few cover the usual separators.
constexpr int kLeadTestsMax = 4;

// One pass over the graph. Without an array it only counts, so that the
// block can be sized; with one, the same pass writes the same operations.
class Lowering {
 public:
  Lowering(PatOp *ops, int32_t *entry, uint8_t *tables, uint8_t *strings)
      : ops_(ops), entry_(entry), tables_(tables), strings_(strings) {}

  bool ok = true;
  int32_t count = 0;  // operations
  int regs = 0;
  int frames = 0;
  int sets = 0;       // the sets that OP_SET tests, each a bit of a table
  int strs = 0;       // the OP_STRs, each with a block of 2 * kStrMax bytes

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
  uint8_t *tables_;
  uint8_t *strings_;
  PatOp scratch_{};

  static bool literal(const PatNode *node) {
    return node != nullptr && (node->kind == NODE_LITERAL || node->kind == NODE_FOLDLIT);
  }

  // The literals from `node` on, at most kStrMax of them, as one OP_STR;
  // the count taken. A folded letter stands for both its cases.
  int string(const PatNode *node) {
    PatOp &op = emit(OP_STR);
    uint8_t *bytes = strings_ != nullptr ? strings_ + 2 * kStrMax * strs : nullptr;
    ++strs;
    int n = 0;
    for (; literal(node) && n < kStrMax; node = node->next, ++n) {
      const auto c = static_cast<unsigned char>(node->arg.value);
      const bool either = node->kind == NODE_FOLDLIT && is_letter(c);
      if (bytes != nullptr) {
        bytes[n] = either ? low_letter(c) : c;
        bytes[kStrMax + n] = either ? 0x20 : 0;
      }
    }
    op.len = static_cast<uint8_t>(n);
    op.table = bytes;
    return n;
  }

  // The one-byte test of a node, if it is one. A set, its complement and a
  // letter of either case become a bit of a table, taken here: every caller
  // that gets true emits the operation.
  bool one_byte(const PatNode *node, PatOp *op) {
    switch (node->kind) {
      case NODE_LITERAL: op->op = OP_BYTE; break;
      case NODE_ANY: op->op = OP_ANY; break;
      case NODE_FOLDLIT:
      case NODE_SET:
      case NODE_NOTSET: op->op = OP_SET; break;
      default: return false;
    }
    if (node->kind == NODE_SET || node->kind == NODE_NOTSET) {
      if (node->arg.set == nullptr) return false;
    }
    op->byte_or_bit = static_cast<uint8_t>(node->arg.value);
    if (op->op != OP_SET) return true;
    const int column = sets++;
    op->byte_or_bit = static_cast<uint8_t>(1u << (column % kSetsPerTable));
    if (tables_ == nullptr) return true;
    uint8_t *table = tables_ + 256 * (column / kSetsPerTable);
    if (column % kSetsPerTable == 0) std::memset(table, 0, 256);
    for (int c = 0; c < 256; ++c) {
      const auto b = static_cast<unsigned char>(c);
      if (pat_single_matches(node, b)) table[c] = static_cast<uint8_t>(table[c] | op->byte_or_bit);
    }
    op->table = table;
    return true;
  }

  PatOp &emit(PatOpcode opcode) {
    PatOp &op = ops_ != nullptr ? ops_[count] : scratch_;
    op = PatOp{};
    op.op = opcode;
    ++count;
    return op;
  }
  PatOp &at(int32_t i) { return ops_ != nullptr ? ops_[i] : scratch_; }
  // A run of the one-byte operation `one`, with the counts of `repeat`.
  PatOp &emit_run(PatOpcode opcode, const PatOp &one, const PatNode *repeat) {
    PatOp &op = emit(opcode);
    op.kind = one.op;
    op.byte_or_bit = one.byte_or_bit;
    op.table = one.table;
    op.min = repeat->arg.min;
    op.max = repeat->arg.max;
    return op;
  }

  uint16_t reg() { return static_cast<uint16_t>(regs++ < kProgramRegs ? regs - 1 : 0); }

  // A sequence's operations; true when one of its repeats is exact.
  bool sequence(const PatNode *node, int depth) {
    // The last item that may record a capture: a repeat before it has such a rest.
    int last_recording = -1, i = 0;
    for (const PatNode *n = node; n != nullptr; n = n->next, ++i)
      if (pat_item_captures(n) != 0) last_recording = i;
    bool exact = false;
    for (i = 0; node != nullptr && ok; ++i) {
      if (literal(node) && literal(node->next)) {
        // Literals in a row are compared at once.
        const int n = string(node);
        for (int k = 0; k < n; ++k) node = node->next;
        i += n - 1;
        continue;
      }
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
        emit_run(OP_RUN, one, node).flags = flags;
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
        next.jump = iter;
        const int32_t exit = count;
        PatOp &op = emit(OP_EXIT);
        op.reg = r;
        op.min = node->arg.min;
        op.max = node->arg.max;
        op.flags = flags;
        at(iter).jump = exit;
      }
      node = rest;
      ++i;  // the repeated node
    }
    return exact;
  }

  void item(const PatNode *node, int depth) {
    if (depth > kProgramDepth) {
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
        op.capture = static_cast<uint8_t>(node->arg.value);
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

  // A group of one byte, or of one repeat of a byte, the commonest
  // captures, as one operation: it leaves no choice, so needs no frame.
  bool fused(const PatNode *chain, uint8_t k) {
    while (!tried(chain)) chain = chain->arg.chain;
    const PatNode *seq = chain->next;
    PatOp one{};
    if (seq->kind == NODE_CLOSURE) {
      const PatNode *repeated = seq->next;
      if (repeated == nullptr || repeated->next != nullptr || !one_byte(repeated, &one)) return false;
      emit_run(OP_CAPRUN, one, seq).capture = k;
      return true;
    }
    if (seq->next != nullptr || !one_byte(seq, &one)) return false;
    PatOp &op = emit(OP_CAPONE);
    op.kind = one.op;
    op.byte_or_bit = one.byte_or_bit;
    op.table = one.table;
    op.capture = k;
    return true;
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
    if (alternatives == 1 && fused(chain, k)) return;
    const uint16_t r = reg();
    if (alternatives > 1) ++frames;
    const int32_t start = count;
    PatOp &head = emit(OP_GROUP);
    head.reg = r;
    head.jump = -1;
    int32_t previous = start;  // the operation whose `jump` names the next alternative
    int32_t ends = -1;         // the ends so far, chained through `jump` until the exit is known
    for (const PatNode *b = chain; b != nullptr && ok; b = b->arg.chain) {
      if (!tried(b)) continue;
      if (count != start + 1) {
        const int32_t alt = count;
        emit(OP_ALT).jump = -1;
        at(previous).jump = alt;
        previous = alt;
      }
      const bool exact = sequence(b->next, depth + 1);
      const int32_t end = count;
      PatOp &op = emit(OP_END);
      op.reg = r;
      op.capture = k;
      op.flags = exact ? kCheckMin : 0;
      op.jump = ends;
      ends = end;
    }
    if (ops_ == nullptr) return;
    while (ends >= 0) {
      const int32_t older = ops_[ends].jump;
      ops_[ends].jump = count;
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

size_t tables_size(int sets) {
  return 256 * static_cast<size_t>((sets + kSetsPerTable - 1) / kSetsPerTable);
}

size_t strings_size(int strs) { return 2 * kStrMax * static_cast<size_t>(strs); }

// Whether the one-byte test of `run` (a run's) and the first test of what
// follows it can both hold at one byte. A test this does not know may.
bool overlap(const PatOp &run, const PatOp &next) {
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    bool in_next = op_accepts(next.op, next, b);
    switch (next.op) {
      case OP_STR: in_next = (b | next.table[kStrMax]) == next.table[0]; break;
      case OP_EOL: in_next = false; break;
      default: break;
    }
    if (in_next && op_accepts(run.kind, run, b)) return true;
  }
  return false;
}

// Marks the runs that what follows them leaves no choice to (kRunKeep):
// every byte a run may give back is one that the next test refuses.
void keep_runs(PatOp *ops, int32_t count) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    PatOp &op = ops[i];
    if (op.op != OP_RUN || (op.flags & (kRunLast | kRunExact)) != 0) continue;
    const PatOp &next = ops[i + 1];
    const bool known = next.op == OP_BYTE || next.op == OP_SET || next.op == OP_STR || next.op == OP_EOL;
    if (known && !overlap(op, next)) op.flags |= kRunKeep;
  }
}

// PatProgram::lead_run, from the only alternative.
void find_lead_run(PatProgram *program) {
  if (program->alternatives != 1 || program->shape != kShapeProgram) return;
  const PatOp *lead = program->ops + program->entry[0];
  if (lead->op != OP_CAPRUN) return;
  const auto one_byte = [](const PatOp &op) { return op.op == OP_BYTE || op.op == OP_SET || op.op == OP_ANY; };
  int tests = 0;
  while (tests < kLeadTestsMax && one_byte(lead[1 + tests])) ++tests;
  const PatOp &after = lead[1 + tests];
  const bool ref =
      lead->capture != 0 && (after.op == OP_REF || after.op == OP_FOLDREF) && after.capture == lead->capture;
  if (tests == 0 && !ref) return;
  program->lead_run = lead;
  program->lead_tests = tests;
  program->lead_ref = ref;
}

}  // namespace

size_t pat_program_size(const PatNode *root) {
  Lowering counting(nullptr, nullptr, nullptr, nullptr);
  counting.root(root);
  if (!counting.ok || counting.regs > kProgramRegs || counting.frames > kProgramFrames) return 0;
  return header_size(alternatives_of(root)) + static_cast<size_t>(counting.count) * sizeof(PatOp) +
         tables_size(counting.sets) + strings_size(counting.strs);
}

const PatProgram *pat_program_build(const PatNode *root, void *block) {
  auto *program = static_cast<PatProgram *>(block);
  const int alternatives = alternatives_of(root);
  auto *ops = reinterpret_cast<PatOp *>(static_cast<char *>(block) + header_size(alternatives));
  // The tables and the strings follow the operations, whose number a count tells first.
  Lowering counting(nullptr, nullptr, nullptr, nullptr);
  counting.root(root);
  auto *tables = reinterpret_cast<uint8_t *>(ops + counting.count);
  Lowering writing(ops, program->entry, tables, tables + tables_size(counting.sets));
  writing.root(root);
  keep_runs(ops, writing.count);
  program->alternatives = alternatives;
  program->regs = writing.regs;
  program->frames = writing.frames;
  program->ops = ops;
  program->shape = kShapeProgram;
  if (alternatives == 1 && writing.count == 2 && ops[1].op == OP_MATCH && ops[1].flags == 0) {
    if (ops[0].op <= OP_ANY) {
      program->shape = kShapeByte;
      ops[0].kind = ops[0].op;  // the byte is tested as a run's byte is
    }
    if (ops[0].op == OP_RUN) program->shape = kShapeRun;
  }
  program->lead_run = nullptr;
  find_lead_run(program);
  return program;
}

}  // namespace varnek
