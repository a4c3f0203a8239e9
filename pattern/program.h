// The flat form of a compiled pattern: each top-level alternative's sequence
// lowered once, at compile time, into a program of small operations that one
// loop runs with an explicit stack of backtracking frames. It finds exactly
// what the node walk finds, with the same record, and charges the same
// credit for the repeats it runs; the node graph stays what callers see and
// what the memo walks. Callers of the library use varnek.h.
#ifndef VARNEK_PROGRAM_H
#define VARNEK_PROGRAM_H

#include <cstddef>
#include <cstdint>

#include "nodes.h"

namespace varnek {

enum PatOpcode : uint8_t {
  OP_BYTE,     // one byte equal to `byte_or_bit`
  OP_SET,      // one byte whose entry in `table` has the bit `byte_or_bit`: a set, its complement, a letter
               // in either case
  OP_ANY,      // one byte
  OP_EOL,      // the end of the text
  OP_REF,      // the bytes of capture `capture` (nothing when it is unset)
  OP_FOLDREF,  // the same, letters in either case
  OP_RUN,      // a repeat of the one-byte operation `kind`
  OP_GROUP,    // a group's start: its first alternative follows; `jump` the next, or -1
  OP_ALT,      // a group's next alternative, reached by backtracking; `jump` the one after, or -1
  OP_END,      // a group's success: drop its frames, record capture `capture`, go on at `jump`
  OP_LOOP,     // a repeat of a group or another item: its iterations begin at the next operation
  OP_ITER,     // one more iteration, or on to the loop's exit `jump`
  OP_NEXT,     // an iteration ended well: back to the loop's OP_ITER at `jump`
  OP_EXIT,     // the loop's run is counted: from here on as OP_RUN
  OP_CAPONE,   // a group of one one-byte operation `kind`: records capture `capture` (0: none)
  OP_CAPRUN,   // a group of one repeat of the one-byte operation `kind`: records capture `capture`
  OP_FAIL,     // never matches
  OP_MATCH,    // the alternative matched
  OP_STR,      // `len` bytes (2..16) that match the bytes at `table` (letters in either case where the
               // 16 bytes after them hold 0x20), compared at once
};

// Flags of OP_RUN and OP_EXIT.
inline constexpr uint8_t kRunLast = 1;   // nothing follows in its sequence
inline constexpr uint8_t kRunExact = 2;  // a rest that may record captures is tried below the minimum too
// Flag of OP_RUN: what follows fails at every byte the run may give back
// (its first test refuses every byte of the run, or wants the text's end),
// so the run keeps all it takes and leaves no choice.
inline constexpr uint8_t kRunKeep = 8;
// Flag of OP_END and OP_MATCH: a repeat of the sequence ending here is exact,
// so the sequence's success must check that its count reached the minimum.
inline constexpr uint8_t kCheckMin = 4;

struct PatOp {
  PatOpcode op;
  uint8_t kind;         // OP_RUN, OP_CAPONE, OP_CAPRUN: the one-byte opcode tested
  uint8_t byte_or_bit;  // the byte of OP_BYTE, the bit of OP_SET in its table, and so of runs of them
  uint8_t capture;      // the capture number of OP_REF, OP_FOLDREF, OP_END, OP_CAP* (0: none)
  uint8_t flags;
  uint8_t min, max;     // repeat counts; max 0 = no bound
  uint8_t len;          // OP_STR: how many bytes it compares
  uint16_t reg;         // the group's or the loop's register
  int32_t jump;         // the jump target described above
  // OP_SET: a table of 256 entries, one per byte, whose bits serve eight
  // sets at once. A byte is tested in one load, where a set's bits take a
  // shift and a mask more, on each byte of a run. OP_STR: its bytes, then
  // their case masks.
  const uint8_t *table;
};

// Whether the one-byte test `one` (OP_BYTE, OP_SET, or OP_ANY: any other
// accepts every byte too) of `op` accepts byte b: the one place that says,
// for a test of its own (`one` is op.op) and for a run's (op.kind).
inline bool op_accepts(uint8_t one, const PatOp &op, unsigned char b) {
  switch (one) {
    case OP_BYTE: return b == op.byte_or_bit;
    case OP_SET: return (op.table[b] & op.byte_or_bit) != 0;
    default: return true;
  }
}

// Patterns whose one alternative is a single operation, searched without
// running the program: a byte (a match is the byte), or a run of bytes that
// ends the pattern (a match is the run).
enum PatShape : uint8_t { kShapeProgram, kShapeByte, kShapeRun };

struct PatProgram {
  PatShape shape;
  int alternatives;  // entries of `entry`
  int regs;          // registers the groups and loops use
  int frames;        // the most backtracking frames a run can hold at once
  const PatOp *ops;
  // The only alternative begins with a group of one repeat of a one-byte
  // test (OP_CAPRUN), which keeps all it takes, then tests `lead_tests`
  // single bytes, then (`lead_ref`) perhaps repeats the group's capture. A
  // trial from inside a run of the repeat ends that run where the first did,
  // so the bytes after it decide for every start inside it at once: where
  // they fail the tests every start fails, and where a repeat of the capture
  // follows only a start whose byte is the one after the tests can match.
  // Null where the pattern does not begin so; pat_program_next_start skips.
  const PatOp *lead_run;
  int lead_tests;
  bool lead_ref;
  int32_t entry[1];  // the first operation of each top-level alternative; the block is sized for them
};

// Limits of what a run keeps on the machine stack; a pattern past them has no program.
inline constexpr int kProgramRegs = 32;
inline constexpr int kProgramFrames = 48;
// Groups nested deeper are left to the node walk, whose recursion the compiler bounds.
inline constexpr int kProgramDepth = 64;

// The sets that one table of OP_SET serves.
inline constexpr int kSetsPerTable = 8;
// The longest OP_STR; a longer run of literals takes several, each with its
// bytes and their cases in a block of twice this.
inline constexpr int kStrMax = 16;

// Bytes that pat_program_build needs for `root`'s program, 0 when the
// pattern has no flat form (a structure the compiler does not build, or
// limits above).
size_t pat_program_size(const PatNode *root);
// Builds the program into `block` of pat_program_size(root) bytes, aligned for pointers.
const PatProgram *pat_program_build(const PatNode *root, void *block);

}  // namespace varnek

#endif
