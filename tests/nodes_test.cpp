/*
 * Builds small node trees by hand and checks how nodes are allocated, released and asked for their
 * captures, along with set bits and option flags. The helpers node_of, sequence and branch link
 * nodes the way the release walks them, and the heap's count of bytes in use, read before and
 * after, tells what was really given back. Where a release is meant to fail, the test keeps its
 * own pointers to the nodes left over and frees them, so the count returns to its start. Option
 * flags outlive a test, so the Options fixture saves and restores them.
 */
#include "pattern/nodes.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "heap/heap.h"

namespace {

// A fresh node has kind -1, which the release refuses, so a node meant to be released must be
// given a kind.
PatNode *node_of(int16_t kind) {
  PatNode *n = nullptr;
  EXPECT_EQ(pat_node_new(&n), PAT_OK);
  n->kind = kind;
  return n;
}

// A sequence linked through next.
PatNode *sequence(std::initializer_list<PatNode *> nodes) {
  // An empty list gives null. The last node's next is not touched, so nodes passed in should be
  // fresh or end their own list.
  PatNode *first = nullptr, *last = nullptr;
  for (PatNode *n : nodes) {
    if (first == nullptr) first = n; else last->next = n;
    last = n;
  }
  return first;
}

// A branch is one alternative: next leads to its items and arg.chain to the following alternative.
// A null seq makes an alternative that matches empty.
PatNode *branch(PatNode *seq, PatNode *rest = nullptr) {
  PatNode *b = node_of(NODE_BRANCH);
  b->next = seq;
  b->arg.chain = rest;
  return b;
}

// Frees by hand what a failed release left behind: nodes along next only.
void free_sequence(PatNode *n) {
  while (n != nullptr) {
    // Read before the node is freed, since its memory may not be touched afterwards.
    PatNode *next = n->next;
    heap_free(n);
    n = next;
  }
}

// Measures what one node adds to the heap's count, so the tests need not assume that it equals
// sizeof(PatNode).
size_t node_block_bytes() {
  const size_t before = heap_bytes_in_use();
  PatNode *n = node_of(NODE_LITERAL);
  const size_t bytes = heap_bytes_in_use() - before;
  heap_free(n);
  return bytes;
}

TEST(NodeNew, FreshNodeHasNoKindAndNoNext) {
  const size_t before = heap_bytes_in_use();
  PatNode *n = nullptr;
  ASSERT_EQ(pat_node_new(&n), PAT_OK);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, -1);
  EXPECT_EQ(n->next, nullptr);
  EXPECT_GT(heap_bytes_in_use(), before);
  heap_free(n);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

TEST(NodeNew, NoBlockGivesEnomemAndANullVariable) {
  PatNode dummy{};
  // Starts out non-null so that the check below can tell that the failed call nulled it.
  PatNode *n = &dummy;
  const size_t before = heap_bytes_in_use();
  heap_fail_after(1);
  EXPECT_EQ(pat_node_new(&n), PAT_ENOMEM);
  // Turns the forced failure off again before anything else allocates.
  heap_fail_after(0);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

TEST(SetBits, BitCModEightOfByteCDivEight) {
  struct Row {
    int value;
    int byte;
    unsigned char bits;
  };
  // 'A' is 65, which is 8 * 8 + 1: byte 8, bit 1, mask 0x02. 0xE9 is 233, or 29 * 8 + 1: byte 29
  // and the same mask.
  const Row rows[] = {{0, 0, 0x01}, {7, 0, 0x80}, {8, 1, 0x01}, {'A', 8, 0x02},
                      {0x80, 16, 0x01}, {0xE9, 29, 0x02}, {255, 31, 0x80}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.value);
    PatSet set{};
    pat_set_bit(row.value, &set);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(set.bits[i], i == row.byte ? row.bits : 0) << "byte " << i;
    for (int c = 0; c < 256; ++c) EXPECT_EQ(pat_has_bit(&set, static_cast<unsigned char>(c)), c == row.value);
  }
  // Setting a bit keeps the others of its byte.
  PatSet set{};
  pat_set_bit('a', &set);
  pat_set_bit('b', &set);
  pat_set_bit('a', &set);
  // 'a' is 97 and 'b' 98, bits 1 and 2 of byte 12, so 0x02 | 0x04 gives 0x06. Setting 'a' twice
  // must not toggle it off.
  EXPECT_EQ(set.bits['a' / 8], 0x06);
}

TEST(FreeList, NullListIsFine) { EXPECT_EQ(pat_free_list(nullptr), 0); }

// Everything the compiler can hang from a node goes back to the heap.
TEST(FreeList, ReleasesEveryKindAndWhatHangsFromIt) {
  const size_t before = heap_bytes_in_use();
  PatNode *set = node_of(NODE_SET);
  // The set is a heap block of its own that the node owns; were only the node freed, the byte
  // count at the end would stay too high.
  set->arg.set = static_cast<PatSet *>(heap_alloc(sizeof(PatSet)));
  PatNode *notset = node_of(NODE_NOTSET);
  notset->arg.set = static_cast<PatSet *>(heap_alloc(sizeof(PatSet)));
  // A capture's kind is its digit as a character, and its alternatives hang from arg.chain, here
  // with an empty second one.
  PatNode *capture = node_of('3');
  capture->arg.chain = branch(sequence({node_of(NODE_LITERAL)}), branch(nullptr));
  PatNode *group = node_of(NODE_GROUP);
  group->arg.chain = branch(sequence({node_of(NODE_FOLDLIT), node_of(NODE_ANY)}));
  PatNode *list = branch(
      sequence({node_of(NODE_BOL), node_of(NODE_CLOSURE), capture, set, notset, group,
                node_of(NODE_BACKREF), node_of(NODE_FOLDREF), node_of(NODE_EOL)}),
      branch(nullptr, branch(sequence({node_of(NODE_LITERAL)}))));
  EXPECT_EQ(pat_free_list(list), 0);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

// A foreign node stops the release there: it and the rest of its list stay.
TEST(FreeList, ForeignKindStopsTheReleaseAtThatNode) {
  const size_t node_bytes = node_block_bytes();
  // -1 is the kind of a node never given one, and '0' is foreign although the digits '1' and '3'
  // are captures.
  for (int16_t kind : {int16_t{-1}, int16_t{'<'}, int16_t{'Z'}, int16_t{0}, int16_t{'0'}}) {
    SCOPED_TRACE(kind);
    const size_t before = heap_bytes_in_use();
    PatNode *foreign = node_of(kind);
    PatNode *after = node_of(NODE_LITERAL);
    PatNode *list = sequence({node_of(NODE_LITERAL), node_of(NODE_ANY), foreign, after});
    EXPECT_EQ(pat_free_list(list), 1);
    // The two nodes ahead of the foreign one are gone; the foreign node and the one after it
    // remain, still linked.
    EXPECT_EQ(heap_bytes_in_use(), before + 2 * node_bytes);
    EXPECT_EQ(foreign->next, after);
    free_sequence(foreign);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

TEST(FreeList, ForeignKindInsideAGroupFailsTheWholeRelease) {
  const size_t node_bytes = node_block_bytes();
  const size_t before = heap_bytes_in_use();
  PatNode *foreign = node_of(NODE_CASESW);
  PatNode *inner = branch(sequence({foreign}));
  PatNode *capture = node_of('1');
  capture->arg.chain = inner;
  PatNode *outer = branch(sequence({capture}));
  EXPECT_EQ(pat_free_list(outer), 1);
  // The branch, the group and the inner branch whose lists failed stay too.
  EXPECT_EQ(heap_bytes_in_use(), before + 4 * node_bytes);
  // Freed one by one, because these nodes are joined through arg.chain as well as next and
  // free_sequence follows only next.
  for (PatNode *n : {foreign, inner, capture, outer}) heap_free(n);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

TEST(Free, NullAddressAndNullVariable) {
  EXPECT_EQ(pat_free(nullptr), PAT_ENULL);
  PatNode *none = nullptr;
  EXPECT_EQ(pat_free(&none), PAT_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(Free, NonRootIsCorruptAndNothingIsReleased) {
  for (int16_t kind : {int16_t{NODE_LITERAL}, int16_t{NODE_BRANCH}, int16_t{-1}}) {
    SCOPED_TRACE(kind);
    PatNode *n = node_of(kind);
    // A second node behind the first would reveal a release that began before the kind was
    // checked.
    n->next = node_of(NODE_LITERAL);
    const size_t held = heap_bytes_in_use();
    PatNode *variable = n;
    EXPECT_EQ(pat_free(&variable), PAT_ECORRUPT);
    // On this error the caller keeps its pointer, unlike a failure below a real root, which nulls
    // it.
    EXPECT_EQ(variable, n);
    EXPECT_EQ(heap_bytes_in_use(), held);
    free_sequence(n);
  }
}

TEST(Free, ReleasesAndNullsThenASecondFreeIsFine) {
  const size_t before = heap_bytes_in_use();
  PatNode *root = node_of(NODE_ROOT);
  root->next = branch(sequence({node_of(NODE_LITERAL)}));
  EXPECT_EQ(pat_free(&root), PAT_OK);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

// The variable is nulled even when the release fails part-way.
TEST(Free, ForeignNodeBelowTheRootIsCorruptAndNullsTheVariable) {
  const size_t node_bytes = node_block_bytes();
  const size_t before = heap_bytes_in_use();
  PatNode *foreign = node_of(-1);
  PatNode *second = branch(sequence({foreign}));
  PatNode *root = node_of(NODE_ROOT);
  root->next = branch(sequence({node_of(NODE_LITERAL)}), second);
  EXPECT_EQ(pat_free(&root), PAT_ECORRUPT);
  EXPECT_EQ(root, nullptr);
  // Of five nodes, the root, the first alternative and its literal are released; the second
  // alternative and its foreign node stay.
  EXPECT_EQ(heap_bytes_in_use(), before + 2 * node_bytes);
  heap_free(foreign);
  heap_free(second);
}

// Puts the flags back as they were, whatever a test did to them.
class Options : public ::testing::Test {
 protected:
  // With both masks zero pat_options changes nothing and only reports the flags.
  void SetUp() override { saved_ = pat_options(0, 0); }
  // Clears every flag and sets the saved ones; a flag named in both masks ends up set, so the old
  // state returns exactly.
  void TearDown() override { pat_options(saved_, 0xFFFF); }
  uint16_t saved_ = 0;
};

TEST_F(Options, AllTwelveOnAtStart) {
  EXPECT_EQ(pat_options(0, 0), 0xFFF);
  EXPECT_TRUE(pat_opt(pat_opts_now(), OPT_ESCAPES));
  EXPECT_TRUE(pat_opt(pat_opts_now(), OPT_ALT_MASKS));
}

TEST_F(Options, SetAndClearMasks) {
  struct Step {
    // The expected result is (flags & ~clear) | set, cut to the low twelve bits: from 0xFFF,
    // clearing 0x003C leaves 0xFC3.
    uint16_t set, clear, result;
  };
  // Each row starts from all flags on.
  const Step rows[] = {
      {0, 0, 0xFFF},
      {0, 0x40, 0xFBF},          // OPT_ANCHORS off, the other eleven on
      {0x40, 0x40, 0xFFF},       // named in both: stays on
      {0xF000, 0, 0xFFF},        // bits 12..15 are ignored
      {0, 0xF000, 0xFFF},
      {0, 0xFFFF, 0x000},
      {0xF000, 0xFFFF, 0x000},
      {0x0003, 0xFFFF, 0x003},
      {0, 0x003C, 0xFC3},        // the reserved flags can be cleared
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.set << "/" << row.clear);
    pat_options(0xFFF, 0);
    EXPECT_EQ(pat_options(row.set, row.clear), row.result);
    // A second read shows that the result was stored, not merely returned.
    EXPECT_EQ(pat_options(0, 0), row.result);
    for (int flag = 0; flag < 12; ++flag) EXPECT_EQ(pat_opt(pat_opts_now(), flag), ((row.result >> flag) & 1) != 0);
  }
}

TEST_F(Options, ANamedFlagTurnsBackOn) {
  EXPECT_EQ(pat_options(0, 1u << OPT_ANCHORS), 0xFBF);
  EXPECT_FALSE(pat_opt(pat_opts_now(), OPT_ANCHORS));
  EXPECT_EQ(pat_options(0x40, 0x40), 0xFFF);
  EXPECT_TRUE(pat_opt(pat_opts_now(), OPT_ANCHORS));
  EXPECT_EQ(pat_options(0, 0x0FFF), 0);
  // Starts from no flags at all, so only bits 2 to 5 come on; the four high bits are dropped.
  EXPECT_EQ(pat_options(0xF03C, 0), 0x03C);
}

}  // namespace

namespace {

// `levels` groups, each the only item of the one before, around one literal.
PatNode *nested_groups(int levels) {
  // Built from the inside out, two nodes a level: a group and the branch that holds what was built
  // so far. Zero levels give the bare literal.
  PatNode *inner = node_of(NODE_LITERAL);
  inner->arg.value = 'a';
  for (int i = 0; i < levels; ++i) {
    PatNode *group = node_of(NODE_GROUP);
    group->arg.chain = branch(inner);
    inner = group;
  }
  return inner;
}

struct CapturesRow {
  const char *pattern;
  uint16_t captures;  // bit k: capture k
};

TEST(CapturesIn, ThoseTheSequenceMayRecord) {
  const CapturesRow rows[] = {
      {"abc", 0},
      {"(a)b", 1u << 1},
      {"a*(b|(c))+d", 1u << 1 | 1u << 2},
      {"x|(y)", 0},  // the first alternative's sequence holds none
  };
  for (const CapturesRow &row : rows) {
    SCOPED_TRACE(row.pattern);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    // root->next is the first alternative and its next the first item; the others hang from
    // arg.chain and are not visited, hence 0 for "x|(y)".
    EXPECT_EQ(pat_captures_in(root->next->next), row.captures);
    pat_free(&root);
  }
}

TEST(CapturesIn, PastTheNestingLimitEveryCaptureMayBeRecorded) {
  PatNode *within = nested_groups(PAT_DEPTH_LIMIT - 1);
  EXPECT_EQ(pat_item_captures(within), 0);
  EXPECT_EQ(pat_free_list(within), 0);
  PatNode *beyond = nested_groups(PAT_DEPTH_LIMIT + 1);
  // The tree holds no capture, yet past the limit the answer is bits 1 to 9, all nine captures:
  // too many rather than too few.
  EXPECT_EQ(pat_item_captures(beyond), 0x3FE);
  EXPECT_EQ(pat_free_list(beyond), 0);
}

}  // namespace
