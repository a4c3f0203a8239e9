// The memo's capture summaries and epochs: a replay leaves the record as the
// exploration it stands for would have, a summary that does not know a
// capture's bounds serves only where that capture is set, and a new epoch
// begins exactly where the captures that back-references read change bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "pattern/summaries.h"

namespace {

using varnek::CaptureSummaries;
using varnek::StateStart;

const char kText[] = "abcdefghijklmnop";

struct Fixture : ::testing::Test {
  PatMatch match{};
  varnek::Search s{kText + sizeof kText - 1, &match};
  CaptureSummaries c;
  varnek::BlockCount blocks{0, SIZE_MAX};
  ~Fixture() override { varnek::summaries_free(c); }

  StateStart begin() const { return {c.clock, static_cast<uint16_t>(s.recorded), 1}; }
  // An exploration writes capture k where it is unset, as the walk does.
  void write(int k, int from, int to) {
    varnek::note_attempt(c, k);
    if ((s.recorded & (1u << k)) != 0) return;
    match.start[k] = kText + from;
    match.end[k] = kText + to;
    s.recorded |= 1u << k;
  }
  uint32_t summary_of(const StateStart &from, uint32_t earlier = 0) {
    uint32_t out = 0xFFFFFFFF;
    EXPECT_TRUE(varnek::summarise(c, blocks, s, kText, from, earlier, &out));
    return out;
  }
  int at(int k, bool end) const {
    const char *p = end ? match.end[k] : match.start[k];
    return p == nullptr ? -1 : static_cast<int>(p - kText);
  }
};

using Summaries = Fixture;

TEST_F(Summaries, AnExplorationThatAttemptsNothingNeedsNoSummary) {
  EXPECT_EQ(summary_of(begin()), 0u);
  EXPECT_TRUE(varnek::summary_serves(c, 0, 0));
  varnek::summary_replay(c, s, kText, 0);
  EXPECT_EQ(s.recorded, 0u);
}

TEST_F(Summaries, AReplayWritesTheBoundsOnlyWhereTheRecordIsUnset) {
  const StateStart from = begin();
  write(2, 3, 5);
  write(4, 7, 7);
  const uint32_t sum = summary_of(from);
  ASSERT_NE(sum, 0u);
  EXPECT_EQ(varnek::summary_attempted(c, sum), (1u << 2) | (1u << 4));
  s.clear_recorded();
  write(4, 1, 2);  // set otherwise before the replay
  const uint64_t clock = c.clock;
  varnek::summary_replay(c, s, kText, sum);
  EXPECT_EQ(s.recorded, (1u << 2) | (1u << 4));
  EXPECT_EQ(at(2, false), 3);
  EXPECT_EQ(at(2, true), 5);
  EXPECT_EQ(at(4, false), 1);  // the first write wins
  EXPECT_GT(c.attempt[2], clock);  // and the attempts tick, for the states around it
  EXPECT_GT(c.attempt[4], clock);
}

TEST_F(Summaries, ACaptureSetBeforehandHasUnknownBounds) {
  write(3, 0, 1);
  const StateStart from = begin();
  write(3, 8, 9);  // attempted, but the record keeps 0-1
  write(5, 2, 4);
  const uint32_t sum = summary_of(from);
  EXPECT_FALSE(varnek::summary_serves(c, sum, 0));
  EXPECT_FALSE(varnek::summary_serves(c, sum, 1u << 5));
  EXPECT_TRUE(varnek::summary_serves(c, sum, 1u << 3));
  // Explored again with capture 3 unset, the bounds become known; merged with
  // the earlier summary, the new one serves everywhere.
  s.clear_recorded();
  const StateStart again = begin();
  write(3, 8, 9);
  write(5, 2, 4);
  const uint32_t merged = summary_of(again, sum);
  EXPECT_TRUE(varnek::summary_serves(c, merged, 0));
  s.clear_recorded();
  varnek::summary_replay(c, s, kText, merged);
  EXPECT_EQ(at(3, false), 8);
  EXPECT_EQ(at(5, true), 4);
}

TEST_F(Summaries, AnEarlierSummaryLendsTheBoundsItKnew) {
  const StateStart first = begin();
  write(6, 10, 12);
  const uint32_t earlier = summary_of(first);
  s.clear_recorded();
  write(6, 0, 0);  // set before the second exploration: its bounds are unknown to it
  const StateStart second = begin();
  write(6, 10, 12);
  const uint32_t merged = summary_of(second, earlier);
  EXPECT_TRUE(varnek::summary_serves(c, merged, 0));
  s.clear_recorded();
  varnek::summary_replay(c, s, kText, merged);
  EXPECT_EQ(at(6, false), 10);
  EXPECT_EQ(at(6, true), 12);
}

TEST_F(Summaries, NeighboursWithTheSameWritesShareOneCopy) {
  StateStart from = begin();
  write(1, 2, 3);
  const uint32_t one = summary_of(from);
  s.clear_recorded();
  from = begin();
  write(1, 2, 3);
  EXPECT_EQ(summary_of(from), one);
  const size_t words = c.nwords;
  s.clear_recorded();
  from = begin();
  write(1, 2, 4);
  EXPECT_NE(summary_of(from), one);
  EXPECT_GT(c.nwords, words);
}

TEST_F(Summaries, ARefusedArenaIsReported) {
  const StateStart from = begin();
  write(1, 2, 3);
  uint32_t out = 0;
  varnek::memo_fail_after(1);
  EXPECT_FALSE(varnek::summarise(c, blocks, s, kText, from, 0, &out));
  varnek::memo_fail_after(0);
  EXPECT_EQ(c.nwords, 1u);  // index 0 reserved, nothing written
}

TEST_F(Summaries, AnEpochLastsWhileTheCapturesReadHoldTheSameBytes) {
  const char text[] = "abab-abx";
  varnek::Epochs e;
  e.refs = 1u << 1;
  const auto set = [&](int k, int from, int to) {
    match.start[k] = text + from;
    match.end[k] = text + to;
    s.recorded |= 1u << k;
  };
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 1u);  // nothing read is set: the first epoch
  set(2, 0, 1);
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 1u);  // no back-reference reads capture 2
  set(1, 0, 2);
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 2u);
  set(1, 2, 4);  // "ab" again, elsewhere
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 2u);
  set(1, 5, 7);  // "ab" once more
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 2u);
  set(1, 6, 8);  // "bx"
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 3u);
  set(1, 6, 6);  // empty is other bytes too
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 4u);
  s.clear_recorded();
  ASSERT_TRUE(varnek::epoch_follow_record(e, s));
  EXPECT_EQ(e.epoch, 5u);  // unset again
  e.epoch = UINT32_MAX;
  set(1, 0, 2);
  EXPECT_FALSE(varnek::epoch_follow_record(e, s));  // the epochs ran out
}

}  // namespace
