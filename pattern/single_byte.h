// Nodes that match exactly one byte, and runs of them: what the plan, the
// walk and the memo test of them, and the loop over a run that the flat
// program shares. Callers of the library use varnek.h.
#ifndef VARNEK_SINGLE_BYTE_H
#define VARNEK_SINGLE_BYTE_H

#include "bytes.h"
#include "nodes.h"

// Nodes that always consume exactly one byte when they match.
inline bool pat_is_single_byte(const PatNode *node) {
  switch (node->kind) {
    case NODE_LITERAL: case NODE_FOLDLIT: case NODE_ANY: return true;
    case NODE_SET: case NODE_NOTSET: return node->arg.set != nullptr;
    default: return false;
  }
}

// Whether a one-byte node matches b.
inline bool pat_single_matches(const PatNode *node, unsigned char b) {
  switch (node->kind) {
    case NODE_LITERAL: return b == static_cast<unsigned char>(node->arg.value);
    case NODE_FOLDLIT:
      return varnek::up_letter(b) == static_cast<unsigned char>(node->arg.value);  // kept in upper case
    case NODE_ANY: return true;
    case NODE_SET: return pat_has_bit(node->arg.set, b);
    default: return !pat_has_bit(node->arg.set, b);
  }
}

namespace varnek {

// The end of the run of bytes from p, up to stop, that `matches` accepts
// (given the byte, and where it stands).
template <class Test>
[[gnu::always_inline]] inline const char *run_while(const char *p, const char *stop, Test matches) {
  while (p != stop && matches(static_cast<unsigned char>(*p), p)) ++p;
  return p;
}

// The run of a one-byte node: one loop per kind, so that no byte pays for
// choosing the kind.
inline const char *single_run(const PatNode *node, const char *p, const char *stop) {
  switch (node->kind) {
    case NODE_LITERAL: {
      const auto c = static_cast<unsigned char>(node->arg.value);
      return run_while(p, stop, [c](unsigned char b, const char *) { return b == c; });
    }
    case NODE_ANY:
      return stop;
    case NODE_SET: {
      const PatSet *set = node->arg.set;
      return run_while(p, stop, [set](unsigned char b, const char *) { return pat_has_bit(set, b); });
    }
    case NODE_NOTSET: {
      const PatSet *set = node->arg.set;
      return run_while(p, stop, [set](unsigned char b, const char *) { return !pat_has_bit(set, b); });
    }
    default:
      return run_while(p, stop, [node](unsigned char b, const char *) { return pat_single_matches(node, b); });
  }
}

}  // namespace varnek

#endif
