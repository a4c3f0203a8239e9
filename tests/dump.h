// A compact, one-line picture of a compiled node graph, so that compiler
// tests can state the whole structure in one string:
//   'x(ab|c)*y'  ->  "R2 |(L'x' *0,0 1[|(L'a' L'b') |(L'c')] L'y')"
// Branches are "|( ... )", a group's chain is "k[ ... ]" (k = '(' or 1..9),
// a closure is "*min,max" before what it repeats, sets list their members.
#ifndef VARNEK_TESTS_DUMP_H
#define VARNEK_TESTS_DUMP_H

#include <cstdio>
#include <string>

#include "pattern/nodes.h"

namespace varnek_test {

inline std::string byte_text(int c) {
  if (c >= 0x21 && c < 0x7F) return std::string(1, static_cast<char>(c));
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c & 0xFF));
  return buf;
}

inline std::string set_text(const PatSet *set) {
  std::string s;
  for (int c = 0; c < 256;) {
    if (!pat_has_bit(set, static_cast<unsigned char>(c))) { ++c; continue; }
    int e = c;
    while (e + 1 < 256 && pat_has_bit(set, static_cast<unsigned char>(e + 1))) ++e;
    s += byte_text(c);
    if (e >= c + 2) s += "-" + byte_text(e);
    else if (e == c + 1) s += byte_text(e);
    c = e + 1;
  }
  return s;
}

std::string dump_chain(const PatNode *branch);

inline std::string dump_node(const PatNode *n) {
  switch (n->kind) {
    case NODE_LITERAL: return "L'" + byte_text(n->arg.value) + "'";
    case NODE_FOLDLIT: return "I'" + byte_text(n->arg.value) + "'";
    case NODE_ANY: return ".";
    case NODE_BOL: return "^";
    case NODE_EOL: return "$";
    case NODE_SET: return "[" + set_text(n->arg.set) + "]";
    case NODE_NOTSET: return "![" + set_text(n->arg.set) + "]";
    case NODE_CLOSURE: return "*" + std::to_string(n->arg.min) + "," + std::to_string(n->arg.max);
    case NODE_BACKREF: return "S" + std::to_string(n->arg.value);
    case NODE_FOLDREF: return "C" + std::to_string(n->arg.value);
    default:
      if (n->kind == NODE_GROUP || is_capture_kind(n->kind))
        return std::string(1, static_cast<char>(n->kind)) + "[" + dump_chain(n->arg.chain) + "]";
      return "?" + std::to_string(n->kind);
  }
}

inline std::string dump_chain(const PatNode *branch) {
  std::string s;
  for (const PatNode *b = branch; b != nullptr; b = b->arg.chain) {
    if (!s.empty()) s += " ";
    s += "|(";
    for (const PatNode *n = b->next; n != nullptr; n = n->next) {
      if (n != b->next) s += " ";
      s += dump_node(n);
    }
    s += ")";
  }
  return s;
}

inline std::string dump(const PatNode *root) {
  return "R" + std::to_string(root->arg.value) + " " + dump_chain(root->next);
}

}  // namespace varnek_test

#endif
