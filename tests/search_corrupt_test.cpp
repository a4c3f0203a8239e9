// Node graphs that the compiler never builds, made by hand from heap blocks:
// the search reports them as corrupt where it meets them, and only there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap/heap.h"
#include "pattern/nodes.h"

namespace {

constexpr int16_t kNoKind = 'Q';

class HandMade : public testing::Test {
 protected:
  void SetUp() override { before_ = heap_bytes_in_use(); }

  // Released by hand: the release of a list stops at a foreign kind.
  void TearDown() override {
    for (void *block : blocks_) heap_free(block);
    EXPECT_EQ(heap_bytes_in_use(), before_);
    EXPECT_TRUE(heap_intact());
  }

  PatNode *node(int16_t kind, PatNode *next = nullptr) {
    PatNode *n = nullptr;
    EXPECT_EQ(pat_node_new(&n), PAT_OK);
    blocks_.push_back(n);
    n->kind = kind;
    n->next = next;
    return n;
  }
  PatNode *literal(char c, PatNode *next = nullptr) {
    PatNode *n = node(NODE_LITERAL, next);
    n->arg.value = static_cast<unsigned char>(c);
    return n;
  }
  PatNode *capture(int k, PatNode *chain, PatNode *next = nullptr) {
    PatNode *n = node(static_cast<int16_t>('0' + k), next);
    n->arg.chain = chain;
    return n;
  }
  PatNode *branch(PatNode *first, PatNode *other = nullptr) {
    PatNode *n = node(NODE_BRANCH, first);
    n->arg.chain = other;
    return n;
  }
  // A root with minimum length 0 over the given top-level chain.
  PatNode *root(PatNode *chain) { return node(NODE_ROOT, chain); }

  // The search's status and the record it leaves, as in the table tests.
  std::string search(const PatNode *pattern, const char *text, int16_t *status) {
    PatMatch m{};
    m.alt = 5;
    m.start[0] = m.end[0] = m.start[4] = m.end[4] = text;
    *status = pat_search(pattern, text, 1, &m);
    std::string s = "a" + std::to_string(m.alt);
    for (int k = 0; k < 10; ++k) {
      if (m.start[k] == nullptr && m.end[k] == nullptr) continue;
      s += " " + std::to_string(k) + ":";
      s += m.start[k] ? std::to_string(m.start[k] - text) : "?";
      s += "-";
      s += m.end[k] ? std::to_string(m.end[k] - text) : "?";
    }
    return s;
  }

 private:
  std::vector<void *> blocks_;
  size_t before_ = 0;
};

TEST_F(HandMade, FirstNodeNotARootClearsTheRecord) {
  int16_t status = -1;
  EXPECT_EQ(search(branch(literal('a')), "a", &status), "a-1");
  EXPECT_EQ(status, PAT_ECORRUPT);
}

// A foreign node right after an 'a': on "ab" it is reached before the end of
// the text and stops the search; on "a" it is met at the end and just fails.
TEST_F(HandMade, ForeignKindsInASequence) {
  const int16_t kinds[] = {NODE_CASESW, NODE_FRESH, kNoKind, 1000, NODE_ROOT, NODE_BOL, NODE_BRANCH};
  for (int16_t kind : kinds) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const PatNode *pattern = root(branch(literal('a', node(kind))));
    int16_t status = -1;
    EXPECT_EQ(search(pattern, "ab", &status), "a-1");
    EXPECT_EQ(status, PAT_ECORRUPT);
    EXPECT_EQ(search(pattern, "a", &status), "a-1");
    EXPECT_EQ(status, PAT_NOMATCH);
  }
}

TEST_F(HandMade, MalformedPlacesAndArguments) {
  PatNode *no_set = node(NODE_SET);
  PatNode *ref0 = node(NODE_BACKREF);
  ref0->arg.value = 0;
  PatNode *ref10 = node(NODE_FOLDREF);
  ref10->arg.value = 10;
  PatNode *inner = node(NODE_CLOSURE, literal('a'));
  PatNode *group_without_chain = node(NODE_GROUP);
  PatNode *group_over_literal = node(NODE_GROUP);
  group_over_literal->arg.chain = literal('a');
  PatNode *odd_next_branch = branch(literal('x'), literal('y'));
  const struct {
    const char *what;
    const PatNode *pattern;
  } rows[] = {
      {"root without a chain", root(nullptr)},
      {"root over a literal", root(literal('a'))},
      {"closure without a repeated node", root(branch(node(NODE_CLOSURE)))},
      {"closure over a closure", root(branch(node(NODE_CLOSURE, inner)))},
      {"set without a bitmap", root(branch(no_set))},
      {"back-reference 0", root(branch(ref0))},
      {"back-reference 10", root(branch(ref10))},
      {"group without a chain", root(branch(group_without_chain))},
      {"group over a literal", root(branch(group_over_literal))},
      {"further alternative not a branch", root(branch(literal('x'), literal('y')))},
      {"same inside a group", root(branch(capture(1, odd_next_branch)))},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int16_t status = -1;
    search(row.pattern, "ab", &status);
    EXPECT_EQ(status, PAT_ECORRUPT);
  }
}

// The error ends the search at once: no later alternative, no later start
// position, and the record keeps what the trial recorded.
TEST_F(HandMade, AnErrorEndsTheSearchWhereItStands) {
  PatNode *bad = capture(1, branch(literal('a')), node(NODE_CASESW));
  const PatNode *pattern = root(branch(bad, branch(literal('a'))));
  int16_t status = -1;
  EXPECT_EQ(search(pattern, "xab", &status), "a-1 1:1-2");
  EXPECT_EQ(status, PAT_ECORRUPT);
}

TEST_F(HandMade, ClosureWithoutRepeatedNodeFailsEvenAtTheEnd) {
  // The closure is reached after 'a' at the end of the text.
  const PatNode *pattern = root(branch(literal('a', node(NODE_CLOSURE))));
  int16_t status = -1;
  search(pattern, "a", &status);
  EXPECT_EQ(status, PAT_ECORRUPT);
}

}  // namespace
