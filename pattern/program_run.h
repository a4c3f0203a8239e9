// The flat program's engine: the loop that runs a program (program.h), the
// trial of one start position by it, and the lead-run skip's test of the
// bytes after a run. Inline in the search driver (search.cpp), whose series
// loop makes its trials.
//
// Its guarantee is the node walk's semantics, record included, at a loop's
// pace; it charges the credit as the walk does and gives up a trial with
// kRestart where the credit runs out, since it keeps no memo. Tested by
// walk_reference_test.cpp (against the walk) and driver_test.cpp.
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
#ifndef VARNEK_PROGRAM_RUN_H
#define VARNEK_PROGRAM_RUN_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bytes.h"
#include "plan.h"
#include "program.h"
#include "search.h"
#include "single_byte.h"

namespace varnek {

namespace program_run {

// Where the walk would have a choice left.
struct Frame {
  enum Kind : int32_t { kRun, kAlt, kIteration };
  const char *p;    // kRun: where the rest is tried now; else where the way on begins
  const char *low;  // kRun: the last position it gives back to
  const char *c;    // kRun: where the run began
  int64_t k;        // kRun: a success of the rest counts only where p - c >= k
  const PatOp *pc;  // kRun: the rest; kAlt: the OP_ALT; kIteration: the loop's OP_EXIT
  Kind kind;
};

[[gnu::always_inline]] inline const char *run_end(const PatOp &op, const char *p, const char *stop) {
  switch (op.kind) {
    case OP_BYTE:
      return run_while(p, stop, [&op](unsigned char b, const char *) { return b == op.byte_or_bit; });
    case OP_ANY:
      return stop;
    default:  // OP_SET
      return run_while(p, stop, [&op](unsigned char b, const char *) { return (op.table[b] & op.byte_or_bit) != 0; });
  }
}

// The end of op's run from p: known at once from the last run of the same
// operation where p lies inside it. That run ended by itself before its
// bound, and so before the bound of any later start.
[[gnu::always_inline]] inline const char *run_end(Search &s, const PatOp &op, const char *p) {
  if (s.last_run.op == &op && p >= s.last_run.from && p <= s.last_run.to) return s.last_run.to;
  const char *const end = s.end;
  const char *stop = op.max == 0 || end - p <= op.max ? end : p + op.max;
  const char *q = run_end(op, p, stop);
  if (q != stop || stop == end) s.last_run = Search::LastRun{&op, p, q};
  return q;
}

// Whether the bytes of OP_STR stand at p, with op.len bytes before end: at
// once where 16 bytes can be read from p.
inline bool str_at(const PatOp &op, const char *p, const char *end) {
  const uint8_t *is = op.table, *either = op.table + kStrMax;
  if (end - p >= 16) return masked_equal16(p, is, either, op.len);
  for (int k = 0; k < op.len; ++k)
    if (!masked_equal(static_cast<unsigned char>(p[k]), either[k], is[k])) return false;
  return true;
}

inline bool one_matches(const PatOp &op, unsigned char b) { return op_accepts(op.kind, op, b); }

// The first frame from the top, down to `base`, of a repeat whose count is
// below its minimum: that repeat's part of the sequence fails. -1 when none.
inline int below_minimum(const Frame *stack, int base, int sp) {
  for (int i = sp - 1; i >= base; --i)
    if (stack[i].kind == Frame::kRun && stack[i].p - stack[i].c < stack[i].k) return i;
  return -1;
}

}  // namespace program_run

// The trial of a program of one shaped operation (its only alternative)
// from p, which leaves the record as the program's run would: PAT_OK with
// *match_end, PAT_NOMATCH, or kRestart.
[[gnu::always_inline]] inline int16_t pat_shaped_run(Search &s, const PatProgram &program, const char *p,
                                                     const char **match_end) {
  const PatOp &op = program.ops[0];
  if (program.shape == kShapeByte) {
    if (p == s.end || !program_run::one_matches(op, static_cast<unsigned char>(*p))) return PAT_NOMATCH;
    *match_end = p + 1;
    return PAT_OK;
  }
  if (__builtin_expect(s.credit < 0, 0)) return kRestart;
  const char *q = program_run::run_end(s, op, p);
  s.credit -= q - p + 1;
  if (q - p < op.min) return PAT_NOMATCH;
  *match_end = q;
  return PAT_OK;
}

// Runs alternative `alt`'s program from p: PAT_OK with *match_end,
// PAT_NOMATCH, or kRestart when the credit ran out at a repeat.
[[gnu::always_inline]] inline int16_t pat_program_run(Search &s, const PatProgram &program, int alt, const char *p,
                               const char **match_end) {
  using namespace program_run;
  const PatOp *const ops = program.ops;
  const char *const end = s.end;
  PatMatch *const m = s.match;
  Frame stack[kProgramFrames];
  // Per group: where it began and the frames below it. Per loop: where its
  // run began, its count, and where the iteration under way began.
  const char *at[kProgramRegs];
  int64_t count_or_base[kProgramRegs];
  const char *iteration[kProgramRegs];
  int sp = 0;
  const PatOp *pc = ops + program.entry[alt];

  // After a repeat's run from c to p of n iterations: on to its rest, with
  // a frame when it may give back.
  const auto after_run = [&](const PatOp &op, const char *c, int64_t n) {
    if ((op.flags & kRunExact) == 0) {
      if (n < op.min) return false;
      if ((op.flags & (kRunLast | kRunKeep)) == 0) {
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
    const PatOp &op = *pc;
    switch (op.op) {
      case OP_BYTE:
        if (p == end || static_cast<unsigned char>(*p) != op.byte_or_bit) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_SET:
        if (p == end || (op.table[static_cast<unsigned char>(*p)] & op.byte_or_bit) == 0) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_ANY:
        if (p == end) goto fail;
        ++p;
        ++pc;
        continue;
      case OP_STR:
        if (end - p < op.len || !str_at(op, p, end)) goto fail;
        p += op.len;
        ++pc;
        continue;
      case OP_EOL:
        if (p != end) goto fail;
        ++pc;
        continue;
      case OP_REF:
      case OP_FOLDREF: {
        if (p == end) goto fail;
        const char *from = m->start[op.capture];
        if (from != nullptr) {
          const char *to = m->end[op.capture];
          if (to - from > end - p) goto fail;
          if (op.op == OP_REF) {
            // Byte by byte: most compare only a byte or two before they fail.
            for (const char *q = from; q < to; ++q, ++p)
              if (*q != *p) goto fail;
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
        p = run_end(s, op, p);
        s.credit -= p - c + 1;
        if (!after_run(op, c, p - c)) goto fail;
        continue;
      }
      case OP_CAPONE:
        if (p == end || !one_matches(op, static_cast<unsigned char>(*p))) goto fail;
        if (op.capture != 0) s.record_capture(op.capture, p, p + 1);
        ++p;
        ++pc;
        continue;
      case OP_CAPRUN: {
        if (p == end) goto fail;
        if (__builtin_expect(s.credit < 0, 0)) return kRestart;
        const char *c = p;
        p = run_end(s, op, p);
        s.credit -= p - c + 1;
        if (p - c < op.min) goto fail;
        if (op.capture != 0) s.record_capture(op.capture, c, p);
        ++pc;
        continue;
      }
      case OP_GROUP:
        if (p == end) goto fail;
        at[op.reg] = p;
        count_or_base[op.reg] = sp;
        if (op.jump >= 0) stack[sp++] = Frame{p, nullptr, nullptr, 0, ops + op.jump, Frame::kAlt};
        ++pc;
        continue;
      case OP_END: {
        const int base = static_cast<int>(count_or_base[op.reg]);
        if ((op.flags & kCheckMin) != 0) {
          const int cut = below_minimum(stack, base, sp);
          if (cut >= 0) {
            sp = cut;
            goto fail;
          }
        }
        sp = base;
        if (op.capture != 0) s.record_capture(op.capture, at[op.reg], p);
        pc = ops + op.jump;
        continue;
      }
      case OP_LOOP:
        if (__builtin_expect(s.credit < 0, 0)) return kRestart;
        at[op.reg] = p;
        count_or_base[op.reg] = 0;
        ++pc;
        continue;
      case OP_ITER:
        // Each iteration a unit of the credit too, so that one long run of a
        // group costs no more than the credit before the series looks at
        // its starts.
        if (__builtin_expect(--s.credit < 0, 0)) return kRestart;
        if (p != end && (op.max == 0 || count_or_base[op.reg] < op.max)) {
          iteration[op.reg] = p;
          stack[sp++] = Frame{p, nullptr, nullptr, 0, ops + op.jump, Frame::kIteration};
          ++pc;
        } else {
          pc = ops + op.jump;
        }
        continue;
      case OP_NEXT:
        --sp;  // the iteration's frame: the iteration's own were dropped at its end
        ++count_or_base[op.reg];
        if (p == iteration[op.reg] && ops[op.jump].max == 0) {
          // An empty iteration stands for endless ones.
          count_or_base[op.reg] = kUnbounded;
          pc = ops + ops[op.jump].jump;
        } else {
          pc = ops + op.jump;
        }
        continue;
      case OP_EXIT: {
        const char *c = at[op.reg];
        s.credit -= p - c + 1;
        if (!after_run(op, c, count_or_base[op.reg])) goto fail;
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
        if (f.pc->jump >= 0) f.pc = ops + f.pc->jump;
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

// One start position by the program: the alternatives that may begin at
// p, in their order, each from a cleared record; a pattern of one
// alternative goes straight to it.
[[gnu::always_inline]] inline int16_t pat_program_trial(Search &s, const PatPlan &plan, const PatProgram &program,
                                                       const char *p, const char *line_start) {
  const char *match_end;
  if (plan.dispatched == 1) {
    if (plan.alt_plans[0].bol && p != line_start) return PAT_NOMATCH;
    int16_t st;
    if (program.shape != kShapeProgram) {
      st = pat_shaped_run(s, program, p, &match_end);  // no capture to clear: it records none
    } else {
      s.clear_recorded();
      st = pat_program_run(s, program, 0, p, &match_end);
    }
    if (st == PAT_OK) record_match(s.match, 0, p, match_end);
    return st;
  }
  for (uint64_t alts = pat_alts_at(plan, p, line_start); alts != 0; alts &= alts - 1) {
    const auto i = static_cast<int16_t>(__builtin_ctzll(alts));
    s.clear_recorded();
    const int16_t st = pat_program_run(s, program, i, p, &match_end);
    if (st == PAT_OK) {
      record_match(s.match, i, p, match_end);
      return st;
    }
    if (st != PAT_NOMATCH) return st;
  }
  return PAT_NOMATCH;
}

// The next start worth a trial after p, whose trial failed: where p lies
// inside the run of program.lead_run that the trial kept (Search::last_run),
// every start in the run takes it to the same end, so the bytes after it
// decide for all of them (PatProgram::lead_run). Elsewhere p + 1.
[[gnu::always_inline]] inline const char *pat_program_next_start(const PatProgram &program, const Search &s,
                                                                 const char *p) {
  const PatOp *lead = program.lead_run;
  if (lead == nullptr || s.last_run.op != lead || p < s.last_run.from || p >= s.last_run.to) return p + 1;
  const char *const e = s.last_run.to;
  const char *const end = s.end;
  const char *x = e;
  for (const PatOp *t = lead + 1; t != lead + 1 + program.lead_tests; ++t, ++x) {
    if (x == end) return e;
    const auto b = static_cast<unsigned char>(*x);
    if (!op_accepts(t->op, *t, b)) return e;
  }
  if (!program.lead_ref) return p + 1;
  // The capture from q to e is repeated at x: it must fit before the end,
  // and its first byte must be the one at x.
  if (x == end) return e;
  const char *q = p + 1;
  if (e - q > end - x) q = e - (end - x);
  const auto want = static_cast<unsigned char>(*x);
  if (lead[1 + program.lead_tests].op == OP_REF) {
    while (q < e && static_cast<unsigned char>(*q) != want) ++q;
  } else {
    while (q < e && !fold_equal(static_cast<unsigned char>(*q), want)) ++q;
  }
  return q;
}

}  // namespace varnek

#endif
