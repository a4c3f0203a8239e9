// The library on many threads at once: compiled patterns shared by threads
// that search, replace and release, blocks released by other threads than
// the ones that took them, and option changes from one thread while others
// compile and build. Every thread checks its results against a run made first
// on one thread, and the heap must end exactly as it began.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heap/heap.h"
#include "pattern/engine.h"
#include "pattern/memo.h"
#include "pattern/varnek.h"

namespace {

constexpr int kThreads = 8;

constexpr uint16_t bit(int flag) { return static_cast<uint16_t>(1u << flag); }

std::string many(const char *unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Starts `count` threads running body(index), lets them loose together, so
// that their work overlaps even where starting a thread is slow, and joins them.
template <class Body>
void run_together(int count, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(t);
    });
  go.store(true, std::memory_order_release);
  for (std::thread &thread : threads) thread.join();
}

// Runs `work` on its own thread while `beside` runs on this one, over and
// over until the work is done, at least once; returns how often it ran.
template <class Work, class Beside>
long while_working(Work work, Beside beside) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true, std::memory_order_release);
  });
  long turns = 0;
  do {
    beside();
    ++turns;
  } while (!done.load(std::memory_order_acquire));
  worker.join();
  return turns;
}

// A walk holds each list's lock while it reads that list: one walk after
// another without a break would keep the threads of that list waiting,
// which no real caller does.
void pause_walker() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

// A pattern compiled for a test and released when it goes.
struct Compiled {
  PatNode *root = nullptr;
  explicit Compiled(const char *pattern) {
    const char *errpos = nullptr;
    EXPECT_EQ(pat_compile(pattern, &root, &errpos), PAT_OK) << pattern;
  }
  ~Compiled() { pat_free(&root); }
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;
};

// ---- the heap --------------------------------------------------------------

// Each thread hands every block it takes to the next thread, which checks
// and releases it, while a walker checks the whole heap again and again.
TEST(HeapThreads, BlocksReleasedByOtherThreadsWhileTheWalkRuns) {
  constexpr int kBlocks = 3000;
  const size_t before = heap_bytes_in_use();
  struct Mailbox {
    std::mutex lock;
    std::vector<unsigned char *> blocks;
  };
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> wrong{0}, broken_walks{0};
  // A block holds its length and the byte of its maker in every other byte.
  auto check_and_release = [&](unsigned char *p) {
    size_t size;
    std::memcpy(&size, p, sizeof size);
    for (size_t i = sizeof size; i < size; ++i)
      if (p[i] != p[sizeof size]) {
        wrong.fetch_add(1);
        break;
      }
    heap_free(p);
  };
  auto drain = [&](Mailbox &box) {
    std::vector<unsigned char *> mine;
    {
      std::lock_guard<std::mutex> hold(box.lock);
      mine.swap(box.blocks);
    }
    for (unsigned char *p : mine) check_and_release(p);
  };
  const long walks = while_working(
      [&] {
        run_together(kThreads, [&](int t) {
          for (int i = 0; i < kBlocks; ++i) {
            const size_t size = sizeof(size_t) + 1 + static_cast<size_t>((t * 37 + i * 11) % 200);
            auto *p = static_cast<unsigned char *>(heap_alloc(size));
            if (p == nullptr) {
              wrong.fetch_add(1);
              continue;
            }
            std::memcpy(p, &size, sizeof size);
            std::memset(p + sizeof size, 'a' + t, size - sizeof size);
            Mailbox &next = boxes[static_cast<size_t>((t + 1) % kThreads)];
            {
              std::lock_guard<std::mutex> hold(next.lock);
              next.blocks.push_back(p);
            }
            if (i % 16 == 0) drain(boxes[static_cast<size_t>(t)]);
          }
        });
      },
      [&] {
        if (!heap_intact()) broken_walks.fetch_add(1);
        pause_walker();
      });
  for (Mailbox &box : boxes) drain(box);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(broken_walks.load(), 0) << "of " << walks << " walks";
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_intact());
}

// The injector counts the allocations of every thread together: of all
// that the threads make, exactly the n-th fails, or none when n is past them.
TEST(HeapThreads, FaultInjectorFailsOneAllocationOfAllThreads) {
  constexpr int kEach = 2000;
  constexpr unsigned long kAll = kThreads * kEach;
  const struct {
    unsigned long n;
    int failures;
  } rows[] = {{1, 1}, {kAll / 3, 1}, {kAll, 1}, {kAll + 1, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.n);
    const size_t before = heap_bytes_in_use();
    std::atomic<int> failures{0};
    heap_fail_after(row.n);
    run_together(kThreads, [&](int t) {
      std::vector<void *> held;
      for (int i = 0; i < kEach; ++i) {
        void *p = heap_alloc(static_cast<size_t>(1 + (t + i) % 50));
        if (p == nullptr) failures.fetch_add(1); else held.push_back(p);
      }
      for (void *p : held) heap_free(p);
    });
    EXPECT_EQ(failures.load(), row.failures);
    EXPECT_EQ(heap_fault_fired(), row.failures);
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  EXPECT_TRUE(heap_intact());
}

// ---- one reading of the options --------------------------------------------

// Puts the option table back as it was, whatever a test did to it.
class OptionsRestored : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = pat_options(0, 0); }
  void TearDown() override { pat_options(saved_, 0xFFFF); }
  uint16_t saved_ = 0;
};

class OptionReading : public OptionsRestored {};

// The outcome of one replacement: its status and its text.
std::string outcome(int16_t status, const char *text, size_t len) {
  return std::to_string(status) + ":" + (status == PAT_OK ? std::string(text, len) : std::string());
}

constexpr char kSubject[] = "hELLo wOrld";

PatMatch subject_match() {
  PatMatch m{};
  m.alt = 0;
  m.start[0] = kSubject, m.end[0] = kSubject + 11;
  m.start[1] = kSubject, m.end[1] = kSubject + 5;
  return m;
}

std::string replaced(const std::string &mask) {
  char *out = nullptr;
  size_t len = 0;
  const int16_t status = pat_replace_len(mask.c_str(), subject_match(), &out, &len);
  std::string o = outcome(status, out, len);
  if (status == PAT_OK) heap_free(out);
  return o;
}

// Into a buffer with room to spare, whose spare bytes must stay untouched.
std::string replaced_into(const std::string &mask, bool *spilled) {
  std::vector<char> buf(16384, '\x5A');
  size_t len = 0;
  const int16_t status = pat_replace_into(mask.c_str(), subject_match(), buf.data(), buf.size() / 2, &len);
  for (size_t i = status == PAT_OK && len <= buf.size() / 2 ? len : 0; i < buf.size(); ++i)
    if (buf[i] != '\x5A') *spilled = true;
  return outcome(status, buf.data(), status == PAT_OK ? len : 0);
}

// Each flag changes a mask's length a great deal; the mask is long, so that
// a switch between the measuring and the filling pass is all but certain if
// both were to read the table. Every result must be one of the two that a
// single thread gets, and nothing may be written past what was measured.
TEST_F(OptionReading, ReplacementReadsTheTableOnceWhileAnotherThreadSwitchesIt) {
  constexpr int kBuilds = 400;
  const struct {
    int flag;
    std::string mask;
  } rows[] = {
      {OPT_ESCAPES, many("\\x41", 500)},                 // 1 byte each, or 3
      {OPT_ALT_MASKS, "<\\0>|" + many("b", 2000)},       // the first alternative, or the whole mask
      {OPT_CASE_MODS, many("\\+0", 300)},                // the match in capitals, or "+0"
      {OPT_SLICES, many("\\(0,1)0", 300)},               // two bytes, or "(0,1)0"
      {OPT_MASK_CAPTURES, many("\\1", 300)},             // the capture, or a refusal
      {OPT_JUSTIFY, "\\R" + many("ab", 2)},              // padded to the match's width, or not
  };
  for (const auto &row : rows) {
    SCOPED_TRACE("flag " + std::to_string(row.flag));
    const size_t before = heap_bytes_in_use();
    pat_options(bit(row.flag), 0);
    bool spilled = false;
    const std::string on = replaced(row.mask);
    ASSERT_EQ(replaced_into(row.mask, &spilled), on);
    pat_options(0, bit(row.flag));
    const std::string off = replaced(row.mask);
    ASSERT_EQ(replaced_into(row.mask, &spilled), off);
    ASSERT_NE(on, off);
    ASSERT_FALSE(spilled);
    std::atomic<int> other{0};
    while_working(
        [&] {
          run_together(2, [&](int t) {
            for (int i = 0; i < kBuilds; ++i) {
              const std::string got = t == 0 ? replaced(row.mask) : replaced_into(row.mask, &spilled);
              if (got != on && got != off) other.fetch_add(1);
            }
          });
        },
        [&] {
          pat_options(bit(row.flag), 0);
          pat_options(0, bit(row.flag));
        });
    EXPECT_EQ(other.load(), 0) << "results that no single thread gets";
    EXPECT_FALSE(spilled) << "the fill wrote past the measured length";
    EXPECT_TRUE(heap_intact());
    EXPECT_EQ(heap_bytes_in_use(), before);
    pat_options(bit(row.flag), 0);
  }
}

// Where a pattern can match, as a string: what a compile made of it.
std::string matches_of(const PatNode *root, const std::vector<std::string> &probes) {
  std::string s;
  for (const std::string &probe : probes) {
    PatMatch m;
    const int16_t st = pat_search_len(root, probe.data(), probe.size(), 1, &m);
    s += st == PAT_OK ? std::to_string(m.start[0] - probe.data()) + "-" + std::to_string(m.end[0] - probe.data()) + " "
                      : "no ";
  }
  return s;
}

// A compile that read the table more than once could give a pattern half of
// one syntax and half of the other, which matches none of the probes.
TEST_F(OptionReading, CompileReadsTheTableOnceWhileAnotherThreadSwitchesIt) {
  constexpr int kCompiles = 200;
  const struct {
    int flag;
    std::string pattern;
    std::vector<std::string> probes;
  } rows[] = {
      {OPT_ESCAPES, many("\\x41", 200), {many("A", 200), many("x41", 200)}},
      {OPT_CASE_SWITCH, many("\\<a\\>b", 150), {many("Ab", 150), many("<a>b", 150)}},
      {OPT_ANCHORS, "^" + many("a", 300) + "$", {many("a", 300), "^" + many("a", 300) + "$"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE("flag " + std::to_string(row.flag));
    const size_t before = heap_bytes_in_use();
    std::string on, off;
    pat_options(bit(row.flag), 0);
    {
      Compiled p(row.pattern.c_str());
      on = matches_of(p.root, row.probes);
    }
    pat_options(0, bit(row.flag));
    {
      Compiled p(row.pattern.c_str());
      off = matches_of(p.root, row.probes);
    }
    ASSERT_NE(on, off);
    std::atomic<int> other{0};
    while_working(
        [&] {
          run_together(2, [&](int) {
            for (int i = 0; i < kCompiles; ++i) {
              PatNode *root = nullptr;
              const char *errpos = nullptr;
              if (pat_compile(row.pattern.c_str(), &root, &errpos) != PAT_OK) {
                other.fetch_add(1);
                continue;
              }
              const std::string got = matches_of(root, row.probes);
              if (got != on && got != off) other.fetch_add(1);
              pat_free(&root);
            }
          });
        },
        [&] {
          pat_options(bit(row.flag), 0);
          pat_options(0, bit(row.flag));
        });
    EXPECT_EQ(other.load(), 0) << "patterns that no single thread compiles";
    EXPECT_TRUE(heap_intact());
    EXPECT_EQ(heap_bytes_in_use(), before);
    pat_options(bit(row.flag), 0);
  }
}

// Two threads changing different flags at once lose neither change.
TEST_F(OptionReading, ChangesFromTwoThreadsAreNeverLost) {
  constexpr int kTurns = 20000;
  pat_options(0xFFF, 0);
  run_together(2, [&](int t) {
    const uint16_t mine = bit(t == 0 ? 2 : 3);
    for (int i = 0; i < kTurns; ++i) {
      pat_options(0, mine);
      pat_options(mine, 0);
    }
  });
  EXPECT_EQ(pat_options(0, 0), 0xFFF);
}

// ---- shared patterns -------------------------------------------------------

class SharedPatterns : public OptionsRestored {};

// Every match of `text` replaced by `mask`, as the filter does it: through a
// series, or through one search from each place. A fault shows as its status.
std::string replace_all(const PatNode *pattern, const std::string &text, const char *mask, bool series) {
  std::string out;
  PatSeries s;
  if (series && pat_series_begin(&s, pattern, text.data(), text.size()) != PAT_OK) return "<begin failed>";
  size_t pos = 0;
  while (pos < text.size()) {
    PatMatch m;
    const int16_t found = series ? pat_series_search(&s, pos, pos == 0, &m)
                                 : pat_search_len(pattern, text.data() + pos, text.size() - pos, pos == 0, &m);
    if (found == PAT_NOMATCH) break;
    char *rep = nullptr;
    size_t len = 0;
    const int16_t built = found == PAT_OK ? pat_replace_len(mask, m, &rep, &len) : found;
    if (built != PAT_OK) {
      out += "<status " + std::to_string(built) + ">";
      pos = text.size();
      break;
    }
    const size_t start = static_cast<size_t>(m.start[0] - text.data());
    const size_t end = static_cast<size_t>(m.end[0] - text.data());
    out.append(text, pos, start - pos);
    out.append(rep, len);
    heap_free(rep);
    pos = end;
    if (start == end && pos < text.size()) out += text[pos++];
  }
  out.append(text, pos, std::string::npos);
  if (series) pat_series_end(&s);
  return out;
}

struct Row {
  const char *pattern;
  const char *mask;  // no alternative begins with \L \C or \R: justification stays idle
  std::string text;
  bool memo;         // the search works hard enough to take the memo
};

std::vector<Row> shared_rows() {
  const std::string log = many("2026-12-24 12:00:01 INFO worker=3 took=12ms user=alice\n", 40);
  return {
      {"([A-Za-z]+) ([A-Za-z]+)", "\\2, \\1", "1906: Grace Hopper, Alan Kay, nobody", false},
      {"[0-9]+", "<\\0>", log, false},
      {"([0-9]\\{4\\})-([0-9]\\{2\\})-([0-9]\\{2\\})", "\\3/\\2/\\1", log, false},
      {"\\<user=([a-z]+)", "\\+(0,2)1", log, false},
      {"worker|took|user", "A|B|C", log, false},
      {"^[0-9]+|ms$", "[\\0]", "12 to 40ms", false},
      {"x*", "-", "abcxxd", false},
      {"([a-z]+) \\1", "\\1", "the the cat sat sat on on the mat", false},
      {"\\x41+\\t", "\\x42\\n", "AA\tB AAA\t", false},
      // Pathological for a backtracking search: the start filter or the memo is taken.
      {"(a|b|ab)*cd", "[\\0]", many("ab", 2000) + "cxcd", true},
      {"(a*)*b", "<\\1>", many("a", 3000) + "cb", true},
      {"(x*(b)d|x)", "\\2", many("x", 600) + "bc", true},
  };
}

unsigned long memos_and_filters() { return varnek::memo_made() + varnek::memo_filters_made(); }

// Eight threads search, replace and release over shared patterns, and each
// also compiles and frees patterns of its own, while a ninth keeps switching
// flags that none of the patterns and masks depend on and walks the heap.
TEST_F(SharedPatterns, EightThreadsGiveWhatOneThreadGives) {
  constexpr int kRounds = 2;
  const size_t before = heap_bytes_in_use();
  const std::vector<Row> rows = shared_rows();
  const size_t n = rows.size();
  std::vector<std::unique_ptr<Compiled>> shared;
  std::vector<std::string> expected;
  // Filters and memos that one replace-all of each row takes: [row][through a series].
  std::vector<std::array<unsigned long, 2>> memos;
  for (const Row &row : rows) {
    shared.push_back(std::make_unique<Compiled>(row.pattern));
    std::array<unsigned long, 2> taken{};
    std::string results[2];
    for (int series : {0, 1}) {
      const unsigned long made = memos_and_filters();
      results[series] = replace_all(shared.back()->root, row.text, row.mask, series == 1);
      taken[static_cast<size_t>(series)] = memos_and_filters() - made;
    }
    EXPECT_EQ(results[0], results[1]) << row.pattern;
    EXPECT_EQ(taken[1] > 0, row.memo) << row.pattern;
    expected.push_back(results[1]);
    memos.push_back(taken);
  }
  ASSERT_EQ(expected[0], "1906: Hopper, Grace, Kay, Alan, nobody");

  std::vector<std::vector<std::string>> wrong(kThreads);
  std::atomic<int> broken_walks{0};
  std::atomic<unsigned long> memos_due{0};
  const unsigned long made = memos_and_filters();
  const uint16_t idle = bit(2) | bit(3) | bit(4) | bit(5) | bit(OPT_JUSTIFY);
  const long walks = while_working(
      [&] {
        run_together(kThreads, [&](int t) {
          for (int r = 0; r < kRounds; ++r)
            for (size_t k = 0; k < n; ++k) {
              const size_t i = (k + static_cast<size_t>(t + r)) % n;
              const Row &row = rows[i];
              const bool series = (static_cast<size_t>(t + r) + i) % 2 == 0;
              if (replace_all(shared[i]->root, row.text, row.mask, series) != expected[i])
                wrong[static_cast<size_t>(t)].push_back(std::string("shared ") + row.pattern);
              memos_due.fetch_add(memos[i][series]);
              if (k == static_cast<size_t>(t) % n) {
                Compiled own(row.pattern);
                if (replace_all(own.root, row.text, row.mask, !series) != expected[i])
                  wrong[static_cast<size_t>(t)].push_back(std::string("own ") + row.pattern);
                memos_due.fetch_add(memos[i][!series]);
              }
            }
        });
      },
      [&] {
        for (int i = 0; i < 100; ++i) {
          pat_options(idle, 0);
          pat_options(0, idle);
        }
        if (!heap_intact()) broken_walks.fetch_add(1);
        pause_walker();
      });
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &what : wrong[static_cast<size_t>(t)]) ADD_FAILURE() << "thread " << t << ": " << what;
  EXPECT_EQ(broken_walks.load(), 0) << "of " << walks << " walks";
  // The filter and the memo ran on the threads too, as often as on one thread.
  EXPECT_EQ(memos_and_filters() - made, memos_due.load());
  EXPECT_GE(memos_due.load(), static_cast<unsigned long>(kThreads * kRounds));
  shared.clear();
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_intact());
}

}  // namespace

// ---- the start filter --------------------------------------------------------

// What a search with the memo keeps with a fresh pattern, on one thread.
size_t kept_by_one_search(const char *pattern, const std::string &text) {
  Compiled one(pattern);
  const size_t compiled = heap_bytes_in_use();
  PatMatch m;
  EXPECT_NE(pat_search_len(one.root, text.data(), text.size(), 1, &m), PAT_ENOMEM);
  return heap_bytes_in_use() - compiled;
}

// The first searches of a fresh pattern, all with the memo, race to build
// its start filter: each gives the one thread's result, and the pattern keeps
// one automaton (none where it cannot have one), the losers' copies released.
TEST(StartFilterThreads, AFreshPatternSearchedFromManyThreadsKeepsOneAutomaton) {
  struct {
    const char *pattern;
    std::string text;
    bool automaton;
  } rows[] = {
      {"(a|b)*c[0-9]", many("ab", 300) + "c" + many("ab", 100) + "c7", true},
      {"([a-z]+) \\1", "the cat sat sat on", true},
      {"x*|y", many("z", 500), false},  // an alternative matches the empty text
  };
  varnek::force_compiles(varnek::Forced::kMemo);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    const size_t one = kept_by_one_search(row.pattern, row.text);
    EXPECT_EQ(one > 0, row.automaton);
    std::string expected;
    {
      Compiled reference(row.pattern);
      PatMatch m;
      const int16_t st = pat_search_len(reference.root, row.text.data(), row.text.size(), 1, &m);
      expected = std::to_string(st) + (st == PAT_OK ? " " + std::to_string(m.start[0] - row.text.data()) : "");
    }
    for (int round = 0; round < 20; ++round) {
      const size_t before = heap_bytes_in_use();
      {
        Compiled fresh(row.pattern);
        const size_t compiled = heap_bytes_in_use();
        std::atomic<int> wrong{0};
        run_together(kThreads, [&](int) {
          PatMatch m;
          const int16_t st = pat_search_len(fresh.root, row.text.data(), row.text.size(), 1, &m);
          const std::string got =
              std::to_string(st) + (st == PAT_OK ? " " + std::to_string(m.start[0] - row.text.data()) : "");
          if (got != expected) wrong.fetch_add(1);
        });
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        EXPECT_EQ(heap_bytes_in_use() - compiled, one) << "round " << round;
      }
      EXPECT_EQ(heap_bytes_in_use(), before);
    }
  }
  varnek::force_compiles(varnek::Forced::kChoice);
  EXPECT_TRUE(heap_intact());
}
