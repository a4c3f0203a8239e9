// The search driver: which engine the one choice gives a search, what the
// tests' switch forces, and the one life of a series that every entry point
// begins, begins again and ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pattern/engine.h"
#include "pattern/memo.h"
#include "pattern/plan.h"

namespace {

using varnek::Engine;
using varnek::EngineTally;
using varnek::Forced;

std::string many(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// The engines that ran, in the choice's order, as "shaped program walk memo".
std::string engines(const EngineTally &tally) {
  static const char *const kNames[] = {"shaped", "program", "walk", "memo"};
  std::string s;
  for (int e = 0; e < varnek::kEngines; ++e)
    if (tally.runs[e] != 0) s += std::string(s.empty() ? "" : " ") + kNames[e];
  return s;
}

struct Row {
  std::string pattern;
  std::string text;
  Forced forced;
  unsigned long fail_after;  // memo_fail_after for the search, 0 for none
  int16_t status;
  const char *engines;
};

const Row kRows[] = {
    // The choice's own.
    {"[0-9]+", "ab 123", Forced::kChoice, 0, PAT_OK, "shaped"},
    {"x", "abx", Forced::kChoice, 0, PAT_OK, "shaped"},
    {"([a-z]+) \\1", "ab ab", Forced::kChoice, 0, PAT_OK, "program"},
    {many("a*", 60) + "b", "xxab", Forced::kChoice, 0, PAT_OK, "walk"},
    // The first part of the credit runs out in a trial; the start filter
    // then rules out every start left. Its required byte is there, so that
    // the trials run.
    {".*.*=.*=", std::string(300, 'x') + "=", Forced::kChoice, 0, PAT_NOMATCH, "program"},
    {many("a*", 60) + "b=", std::string(3000, 'a') + "bx=", Forced::kChoice, 0, PAT_NOMATCH, "walk"},
    // The filter leaves the starts, which stay hard (the group keeps its
    // first success, which the filter knows nothing of): the rest of the
    // credit runs out, and the memo runs the trial again.
    {"(x*x*)x=", std::string(3000, 'x') + "=", Forced::kChoice, 0, PAT_NOMATCH, "program memo"},
    {"(" + many("a*", 60) + ")a=", std::string(3000, 'a') + "=", Forced::kChoice, 0, PAT_NOMATCH, "walk memo"},
    // Without the filter, the memo once the whole credit is spent.
    {"(x*x*)x=", std::string(3000, 'x') + "=", Forced::kLateMemo, 0, PAT_NOMATCH, "program memo"},
    // The memo cannot have its memory, at once or later: the program goes on
    // without it.
    {".*.*=.*=", std::string(300, 'x') + "=", Forced::kChoice, 1, PAT_NOMATCH, "program"},
    {"(.*(c)d|b)", std::string(200, 'x') + "bc", Forced::kMemo, 1, PAT_OK, "program memo"},
    // Forced.
    {"[0-9]+", "ab 123", Forced::kProgram, 0, PAT_OK, "program"},
    {"[0-9]+", "ab 123", Forced::kWalk, 0, PAT_OK, "walk"},
    {"[0-9]+", "ab 123", Forced::kEveryStart, 0, PAT_OK, "walk"},
    {"[0-9]+", "ab 123", Forced::kMemo, 0, PAT_OK, "memo"},
    {"([a-z]+) \\1", "ab ab", Forced::kWalk, 0, PAT_OK, "walk"},
    {"([a-z]+) \\1", "ab ab", Forced::kMemo, 0, PAT_OK, "memo"},
    {many("a*", 60) + "b", "xxab", Forced::kProgram, 0, PAT_OK, "walk"},
    {".*.*=.*=", std::string(300, 'x') + "=", Forced::kProgram, 0, PAT_NOMATCH, "program"},
};

TEST(Driver, OneChoiceOfEngine) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.pattern.substr(0, 20) + " forced " + std::to_string(static_cast<int>(row.forced)) +
                 " failing at " + std::to_string(row.fail_after));
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern.c_str(), &root, &errpos), PAT_OK);
    varnek::force(root, row.forced);
    const unsigned long abandoned = varnek::memo_abandoned();
    PatSeries series;
    ASSERT_EQ(pat_series_begin(&series, root, row.text.data(), row.text.size()), PAT_OK);
    EngineTally tally;
    PatMatch m{-1, {}, {}};
    varnek::memo_fail_after(row.fail_after);
    const int16_t st = pat_series_next_tallied(series, row.text.data(), 1, &m, tally);
    varnek::memo_fail_after(0);
    EXPECT_EQ(pat_series_end(&series), PAT_OK);
    EXPECT_EQ(st, row.status);
    EXPECT_EQ(engines(tally), row.engines);
    EXPECT_EQ(varnek::memo_abandoned() - abandoned, row.fail_after != 0 ? 1u : 0u);
    // The same search, uncounted, finds the same.
    PatMatch again{};
    EXPECT_EQ(pat_search_len(root, row.text.data(), row.text.size(), 1, &again), st);
    if (st == PAT_OK) {
      EXPECT_EQ(std::memcmp(&again, &m, sizeof m), 0);
    }
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

// A shaped search counts once; a search by trials once per start it tries.
TEST(Driver, TallyCountsTrials) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("[0-9]+", &root, &errpos), PAT_OK);
  const std::string text = "ab 123";
  for (Forced f : {Forced::kChoice, Forced::kEveryStart, Forced::kWalk}) {
    varnek::force(root, f);
    PatSeries series;
    ASSERT_EQ(pat_series_begin(&series, root, text.data(), text.size()), PAT_OK);
    EngineTally tally;
    PatMatch m{-1, {}, {}};
    EXPECT_EQ(pat_series_next_tallied(series, text.data(), 1, &m, tally), PAT_OK);
    EXPECT_EQ(pat_series_end(&series), PAT_OK);
    // Every start up to the digits' tried, or the one the scan found.
    EXPECT_EQ(tally.of(f == Forced::kChoice ? Engine::kShaped : Engine::kWalk), f == Forced::kEveryStart ? 4u : 1u);
  }
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

// What a series holds before its first search, field by field.
std::string state(const PatSeries &s) {
  const auto at = [](const void *p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
  return at(s.pattern) + " " + at(s.text) + " " + std::to_string(s.len) + " credit " + std::to_string(s.credit) + " required " + std::to_string(s.required) +
         (s.memo != nullptr ? " memo" : " no memo");
}

// Every entry point that begins a series, or begins it again on the next
// piece, leaves the same state: for a compiled pattern, with the memo
// forced, and for none.
TEST(Driver, EveryEntryPointBeginsTheSameSeries) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a(b)*c", &root, &errpos), PAT_OK);
  PatNode corrupt = *root;
  corrupt.kind = 'Z';
  const std::string first = "xx", text = "xxabbc yy";
  for (int way = 0; way < 4; ++way) {
    const PatNode *pattern = way == 2 ? nullptr : way == 3 ? &corrupt : root;
    varnek::force(root, way == 1 ? Forced::kMemo : Forced::kChoice);
    SCOPED_TRACE(way);
    PatSeries begun;
    pat_series_begin(&begun, pattern, text.data(), text.size());
    const std::string want = state(begun);
    EXPECT_EQ(want.find("memo") != std::string::npos && want.find("no memo") == std::string::npos, way == 1);
    PatSeries opened;
    pat_series_open(&opened, pattern, text.data(), text.size());
    EXPECT_EQ(state(opened), want);
    PatReplaceAll all;
    pat_replace_all_begin(&all, pattern, "-", text.data(), text.size(), 1);
    EXPECT_EQ(state(all.series), want);
    PatReplaceAll all_open;
    pat_replace_all_open(&all_open, pattern, "-", 1, text.data(), text.size(), 1);
    EXPECT_EQ(state(all_open.series), want);
    // A piece searched and closed, then the next piece.
    PatReplaceAll piece;
    pat_replace_all_open(&piece, pattern, "-", 1, first.data(), first.size(), 1);
    char out[32];
    size_t written = 0;
    pat_replace_all(&piece, out, sizeof out, &written);
    pat_series_close(&piece.series);
    pat_replace_all_next_piece(&piece, pat_memo_use(pattern), text.data(), text.size(), 1);
    EXPECT_EQ(state(piece.series), want);
    for (PatSeries *s : {&begun, &opened, &all.series, &all_open.series, &piece.series}) pat_series_close(s);
  }
  varnek::force(root, Forced::kChoice);
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

}  // namespace
