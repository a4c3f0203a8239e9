// Library-level yardstick: search + replace-all, line by line, over one corpus
// buffer, for VARNEK beside PCRE2 (JIT and interpreter), RE2 and std::regex.
//
//   lib_bench --text=FILE --logs=FILE [--bytes=N] [google-benchmark flags]
//   lib_bench --text=FILE --logs=FILE [--bytes=N] --once=CASE/ENGINE
//
// Every line is handed to each engine alone, as trovex does, and the output is
// appended to one string. Before timing, each engine's output is compared with
// PCRE2-JIT's (VARNEK's when PCRE2 is not built in) and "agree"/"DIFFER" is
// printed to standard error. After the run a table of MiB/s and time ratios
// goes to standard output.
#include "varnek.h"

#include <benchmark/benchmark.h>

#ifdef VARNEK_BENCH_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif
#ifdef VARNEK_BENCH_RE2
#include <re2/re2.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

struct Corpus {
  std::string data;
  std::vector<std::string_view> lines;
};

Corpus g_text, g_logs, g_long;

void split_lines(Corpus &c) {
  size_t start = 0;
  while (start < c.data.size()) {
    size_t nl = c.data.find('\n', start);
    if (nl == std::string::npos) nl = c.data.size();
    c.lines.emplace_back(c.data.data() + start, nl - start);
    start = nl + 1;
  }
}

// Reads at most `limit` bytes of `path`, cut after the last whole line.
bool load(const std::string &path, size_t limit, Corpus &c) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  c.data = ss.str();
  if (c.data.size() > limit) {
    size_t cut = c.data.rfind('\n', limit);
    c.data.resize(cut == std::string::npos ? limit : cut + 1);
  }
  split_lines(c);
  return true;
}

// The text as one line, its newlines turned into blanks, as the filter's long-line corpus is made.
void make_long(const Corpus &text, Corpus &c) {
  c.data = text.data;
  std::replace(c.data.begin(), c.data.end(), '\n', ' ');
  if (!c.data.empty()) c.data.back() = '\n';
  split_lines(c);
}

// One case of the filter's kit, spelled for each engine; nullptr where an engine cannot say it.
struct Case {
  const char *name;
  const Corpus *corpus;
  const char *vpat;  // VARNEK pattern and mask
  const char *vmask;
  const char *pcre;  // PCRE2 and std::regex (ECMAScript) pattern
  bool icase;
  const char *pcre_repl;  // pcre2_substitute, extended syntax
  const char *re2;
  const char *re2_repl;
  const char *std_repl;  // std::regex_replace format
};

const Case kCases[] = {
    {"literal", &g_text, "copyright", "(c)", "copyright", false, "(c)", "copyright", "(c)", "(c)"},
    {"icase", &g_text, "\\<license", "LICENSE", "license", true, "LICENSE", "(?i)license", "LICENSE",
     "LICENSE"},
    {"digits", &g_logs, "[0-9]+", "N", "[0-9]+", false, "N", "[0-9]+", "N", "N"},
    {"anchored", &g_logs, "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+", "0.0.0.0",
     "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+", false, "0.0.0.0", "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+",
     "0.0.0.0", "0.0.0.0"},
    {"alternation", &g_text,
     "warranty|license|software|program|copyright|distribute|permission|GNU", "[\\0]",
     "warranty|license|software|program|copyright|distribute|permission|GNU", false, "[$0]",
     "warranty|license|software|program|copyright|distribute|permission|GNU", "[\\0]", "[$&]"},
    {"date_swap", &g_logs, "([0-9]\\{4\\})-([0-9]\\{2\\})-([0-9]\\{2\\})", "\\3/\\2/\\1",
     "([0-9]{4})-([0-9]{2})-([0-9]{2})", false, "$3/$2/$1", "([0-9]{4})-([0-9]{2})-([0-9]{2})",
     "\\3/\\2/\\1", "$3/$2/$1"},
    {"backref", &g_text, "([a-z]+) \\1", "\\1", "([a-z]+) \\1", false, "$1", nullptr, nullptr, "$1"},
    {"case_mask", &g_text, "([a-z])([a-z]+)", "\\+1\\2", "([a-z])([a-z]+)", false, "\\u$1$2",
     nullptr, nullptr, nullptr},
    {"nomatch", &g_text, "zqxjv", "X", "zqxjv", false, "X", "zqxjv", "X", "X"},
    {"every_pos", &g_text, "[a-z]", "*", "[a-z]", false, "*", "[a-z]", "*", "*"},
    // The same bytes and pattern in short lines and in one line: the cost per byte should not grow.
    {"short_lines", &g_text, "[0-9]+", "#", "[0-9]+", false, "#", "[0-9]+", "#", "#"},
    {"long_lines", &g_long, "[0-9]+", "#", "[0-9]+", false, "#", "[0-9]+", "#", "#"},
};

// The output of a run: every engine writes each of its bytes into it once,
// by append or, where the engine writes into a caller's buffer, in place in
// its free room, so that no row pays for a copy that another row does not.
// Its room is made before the timing, and kept between runs.
class Output {
 public:
  using value_type = char;  // for std::back_inserter

  void clear() { used_ = 0; }
  // At least n bytes of free room at the end, and where it begins.
  char *room(size_t n) {
    if (buf_.size() - used_ < n) buf_.resize(std::max(buf_.size() * 2, used_ + n));
    return buf_.data() + used_;
  }
  size_t free_room() const { return buf_.size() - used_; }
  char *end() { return buf_.data() + used_; }
  void commit(size_t n) { used_ += n; }
  void append(const char *bytes, size_t n) {
    if (buf_.size() - used_ < n) room(n);
    // One byte without a call, as std::string's append does.
    if (n == 1) buf_[used_] = *bytes;
    else std::memcpy(buf_.data() + used_, bytes, n);
    used_ += n;
  }
  void append(std::string_view v) { append(v.data(), v.size()); }
  void push_back(char c) {
    if (used_ == buf_.size()) room(1);
    buf_[used_++] = c;
  }
  std::string_view view() const { return {buf_.data(), used_}; }
  size_t size() const { return used_; }

 private:
  std::vector<char> buf_;
  size_t used_ = 0;
};

using Lines = std::vector<std::string_view>;
using Engine = std::function<void(const Lines &, Output &)>;

// The case's pattern compiled, released with the last engine that holds it; null when it does not compile.
std::shared_ptr<PatNode> compiled(const Case &c) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(c.vpat, &root, &errpos) != PAT_OK) return nullptr;
  return std::shared_ptr<PatNode>(root, [](PatNode *p) { pat_free(&p); });
}

// The filter's loop over the public operations: the text before each match,
// then the replacement, then the search goes on from the match's end. Per
// line: one search, and one more per match, each match's replacement built
// on the heap; the text and the replacements appended to the output.
Engine make_varnek(const Case &c) {
  auto pattern = compiled(c);
  if (pattern == nullptr) return nullptr;
  std::string mask = c.vmask;
  return [pattern, mask](const Lines &lines, Output &out) {
    for (std::string_view l : lines) {
      const char *pos = l.data();
      const char *end = pos + l.size();
      int at_line_start = 1;
      while (pos < end) {  // a search never starts at the end of the text
        PatMatch m;
        int16_t found = pat_search_len(pattern.get(), pos, static_cast<size_t>(end - pos),
                                       at_line_start, &m);
        at_line_start = 0;
        if (found == PAT_NOMATCH) break;
        char *rep = nullptr;
        size_t len = 0;
        if (found != PAT_OK || pat_replace_len(mask.c_str(), m, &rep, &len) != PAT_OK) {
          out.append("<error>");
          pos = end;
          break;
        }
        out.append(pos, static_cast<size_t>(m.start[0] - pos));
        out.append(rep, len);
        heap_free(rep);
        pos = m.end[0];
        if (m.start[0] == m.end[0] && pos < end) out.push_back(*pos++);  // step past an empty match
      }
      out.append(pos, static_cast<size_t>(end - pos));
      out.push_back('\n');
    }
  };
}

// The same job through the one-call operation, as the PCRE2 rows go through
// its global substitute. Per line: begin, one call that writes the line's
// result straight into the output's free room (a call more only where the
// room is short), end; no replacement on the heap.
Engine make_varnek_all(const Case &c) {
  auto pattern = compiled(c);
  if (pattern == nullptr) return nullptr;
  std::string mask = c.vmask;
  return [pattern, mask](const Lines &lines, Output &out) {
    for (std::string_view l : lines) {
      PatReplaceAll all;
      pat_replace_all_begin(&all, pattern.get(), mask.c_str(), l.data(), l.size(), 1);
      size_t want = l.size() + 1;
      for (;;) {
        size_t written = 0;
        const int16_t st = pat_replace_all(&all, out.room(want), out.free_room(), &written);
        out.commit(written);
        if (st == PAT_FULL) {
          // It goes on where it stopped; a replacement due whole needs its room at once.
          want = std::max(all.need, out.free_room() + 1);
          continue;
        }
        if (st != PAT_OK) out.append("<error>");
        break;
      }
      pat_replace_all_end(&all);
      out.push_back('\n');
    }
  };
}

#ifdef VARNEK_BENCH_PCRE2
Engine make_pcre2(const Case &c, bool jit) {
  if (!c.pcre || !c.pcre_repl) return nullptr;
  int err = 0;
  PCRE2_SIZE off = 0;
  uint32_t opts = c.icase ? PCRE2_CASELESS : 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pcre), PCRE2_ZERO_TERMINATED,
                                   opts, &err, &off, nullptr);
  if (!code) return nullptr;
  auto cp = std::shared_ptr<pcre2_code>(code, pcre2_code_free);
  if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) return nullptr;
  auto md = std::shared_ptr<pcre2_match_data>(pcre2_match_data_create_from_pattern(code, nullptr),
                                              pcre2_match_data_free);
  std::string repl = c.pcre_repl;
  uint32_t sopts = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED |
                   PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | (jit ? 0 : PCRE2_NO_JIT);
  // Per line: one substitute, straight into the output's free room (again
  // with more room where it was short).
  return [cp, md, repl, sopts](const Lines &lines, Output &out) {
    for (std::string_view l : lines) {
      size_t want = l.size() + 1;
      for (;;) {
        auto *at = reinterpret_cast<PCRE2_UCHAR *>(out.room(want));
        PCRE2_SIZE n = out.free_room();
        int rc = pcre2_substitute(cp.get(), reinterpret_cast<PCRE2_SPTR>(l.data()), l.size(), 0,
                                  sopts, md.get(), nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(repl.data()), repl.size(), at, &n);
        if (rc == PCRE2_ERROR_NOMEMORY) {
          want = n + 1;
          continue;
        }
        if (rc < 0) {
          out.append("<error>");
          break;
        }
        out.commit(n);
        break;
      }
      out.push_back('\n');
    }
  };
}
#endif

#ifdef VARNEK_BENCH_RE2
Engine make_re2(const Case &c) {
  if (!c.re2) return nullptr;
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  auto re = std::make_shared<RE2>(c.re2, o);
  if (!re->ok()) return nullptr;
  std::string rw = c.re2_repl;
  return [re, rw](const Lines &lines, Output &out) {
    std::string s;
    for (std::string_view l : lines) {
      s.assign(l.data(), l.size());
      RE2::GlobalReplace(&s, *re, rw);  // in place in a string: appended from there
      out.append(s);
      out.push_back('\n');
    }
  };
}
#endif

Engine make_std(const Case &c) {
  if (!c.pcre || !c.std_repl) return nullptr;
  auto f = c.icase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript;
  auto re = std::make_shared<std::regex>(c.pcre, f);
  std::string fmt = c.std_repl;
  return [re, fmt](const Lines &lines, Output &out) {
    for (std::string_view l : lines) {
      std::regex_replace(std::back_inserter(out), l.begin(), l.end(), *re, fmt);
      out.push_back('\n');
    }
  };
}

struct NamedEngine {
  const char *name;
  Engine engine;
};

#ifdef VARNEK_BENCH_PCRE2
constexpr bool kHavePcre2 = true;
#else
constexpr bool kHavePcre2 = false;
#endif

// The first engine is the reference the others are compared with: PCRE2-JIT, else VARNEK.
std::vector<NamedEngine> engines_for(const Case &c) {
  std::vector<NamedEngine> list;
#ifdef VARNEK_BENCH_PCRE2
  list.push_back({"pcre2_jit", make_pcre2(c, true)});
  list.push_back({"pcre2_nojit", make_pcre2(c, false)});
#endif
#ifdef VARNEK_BENCH_RE2
  list.push_back({"re2", make_re2(c)});
#endif
  list.push_back({"std_regex", make_std(c)});
  list.insert(kHavePcre2 ? list.end() : list.begin(), {"varnek", make_varnek(c)});
  list.push_back({"varnek_all", make_varnek_all(c)});
  return list;
}

void run(benchmark::State &st, const Engine &e, const Corpus *corpus) {
  Output out;
  out.room(corpus->data.size() * 2);
  for (auto _ : st) {
    out.clear();
    e(corpus->lines, out);
    benchmark::DoNotOptimize(out.end());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(corpus->data.size()));
}

// The console's output, with each run's MiB/s kept for the closing table.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto bps = r.counters.find("bytes_per_second");
      if (bps != r.counters.end()) rates_[r.run_name.function_name].push_back(bps->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // MiB/s of the repetitions, their median or their fastest; 0 when the benchmark did not run.
  double mibs(const std::string &name, bool fastest = false) const {
    auto it = rates_.find(name);
    if (it == rates_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double mid = fastest ? v[n - 1] : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return mid / (1024.0 * 1024.0);
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

const char *const kColumns[] = {"varnek", "varnek_all", "pcre2_jit", "pcre2_nojit", "re2", "std_regex"};
const char *const kRatios[] = {"re2", "pcre2_nojit", "pcre2_jit"};

std::string cell(double v, const char *fmt) {
  if (v <= 0) return "n/a";
  char b[32];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// Time ratios VARNEK / other: below 1.00 means VARNEK is faster.
void print_table(const Collector &rep, const std::set<std::string> &differ, bool fastest) {
  std::printf("\n%s\n", fastest ? "Fastest repetition of each:" : "Median of the repetitions:");
  std::printf("\n| case | VARNEK | VARNEK one call | PCRE2 JIT | PCRE2 interp. | RE2 | std::regex "
              "| VARNEK/RE2 | VARNEK/PCRE2-interp. | VARNEK/PCRE2-JIT | one call/PCRE2-JIT |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Case &c : kCases) {
    std::string row = std::string("| ") + c.name;
    bool ran = false;
    for (const char *e : kColumns) {
      std::string key = std::string(c.name) + "/" + e;
      double v = rep.mibs(key, fastest);
      ran = ran || v > 0;
      row += " | " + cell(v, "%.1f") + (differ.count(key) ? " DIFFER" : "");
    }
    double mine = rep.mibs(std::string(c.name) + "/varnek", fastest);
    for (const char *e : kRatios) {
      double other = rep.mibs(std::string(c.name) + "/" + e, fastest);
      row += " | " + (mine > 0 ? cell(other / mine, "%.2f") : std::string("n/a"));
    }
    const double all = rep.mibs(std::string(c.name) + "/varnek_all", fastest);
    const double jit = rep.mibs(std::string(c.name) + "/pcre2_jit", fastest);
    row += " | " + (all > 0 ? cell(jit / all, "%.2f") : std::string("n/a"));
    if (ran) std::printf("%s |\n", row.c_str());
  }
}

// Google Benchmark's --benchmark_filter, so that engines it leaves out are not run for the
// comparison either; the reference engine always runs.
class Filter {
 public:
  explicit Filter(std::string pattern) {
    negative_ = !pattern.empty() && pattern[0] == '-';
    if (negative_) pattern.erase(0, 1);
    if (pattern.empty() || pattern == "all") pattern = ".";
    try {
      re_ = std::regex(pattern, std::regex::extended);
    } catch (const std::regex_error &) {
      re_ = std::regex(".");  // Google Benchmark reports the bad filter itself
      negative_ = false;
    }
  }
  bool selects(const std::string &name) const { return std::regex_search(name, re_) != negative_; }

 private:
  std::regex re_;
  bool negative_ = false;
};

// One engine's job, once, for an instruction count: the function that
// callgrind's --toggle-collect=run_once names.
// The output's room is made before, as for the timing.
[[gnu::noinline]] size_t run_once(const Engine &e, const Corpus *corpus, Output &out) {
  e(corpus->lines, out);
  return out.size();
}

// --once=CASE/ENGINE: that engine's job once, and no timing.
int once(const std::string &key) {
  for (const Case &c : kCases) {
    for (const NamedEngine &en : engines_for(c)) {
      if (key != std::string(c.name) + "/" + en.name) continue;
      if (!en.engine) {
        std::fprintf(stderr, "%s: n/a\n", key.c_str());
        return 1;
      }
      Output out;
      out.room(c.corpus->data.size() * 2);
      std::printf("%s: %zu bytes out\n", key.c_str(), run_once(en.engine, c.corpus, out));
      return 0;
    }
  }
  std::fprintf(stderr, "%s: no such case and engine\n", key.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string text, logs, only;
  Filter filter("");
  size_t bytes = size_t{4} << 20;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "--text=", 7)) text = argv[i] + 7;
    else if (!std::strncmp(argv[i], "--logs=", 7)) logs = argv[i] + 7;
    else if (!std::strncmp(argv[i], "--bytes=", 8)) bytes = std::stoul(argv[i] + 8);
    else if (!std::strncmp(argv[i], "--once=", 7)) only = argv[i] + 7;
    else {
      if (!std::strncmp(argv[i], "--benchmark_filter=", 19)) filter = Filter(argv[i] + 19);
      rest.push_back(argv[i]);
    }
  }
  if (!load(text, bytes, g_text) || !load(logs, bytes, g_logs)) {
    std::fprintf(stderr, "usage: %s --text=FILE --logs=FILE [--bytes=N] [benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  make_long(g_text, g_long);
  if (!only.empty()) return once(only);

  std::set<std::string> differ;
  for (const Case &c : kCases) {
    std::vector<NamedEngine> engines = engines_for(c);
    bool wanted = std::any_of(engines.begin(), engines.end(), [&](const NamedEngine &en) {
      return filter.selects(std::string(c.name) + "/" + en.name);
    });
    if (!wanted) continue;
    std::string ref;
    bool have_ref = false;
    for (const NamedEngine &en : engines) {
      if (have_ref && !filter.selects(std::string(c.name) + "/" + en.name)) continue;
      if (!en.engine) {
        std::fprintf(stderr, "%-11s %-12s n/a\n", c.name, en.name);
        continue;
      }
      Output run_out;
      en.engine(c.corpus->lines, run_out);
      const std::string o(run_out.view());
      if (!have_ref) {
        ref = o;
        have_ref = true;
      }
      std::string key = std::string(c.name) + "/" + en.name;
      if (o != ref) differ.insert(key);
      std::fprintf(stderr, "%-11s %-12s %s\n", c.name, en.name, o == ref ? "agree" : "DIFFER");
      benchmark::RegisterBenchmark(key.c_str(), run, en.engine, c.corpus)
          ->Unit(benchmark::kMillisecond);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  print_table(rep, differ, false);
  // Where the machine is shared, its speed can change for seconds at a time:
  // the fastest repetitions are the ones no neighbour slowed.
  print_table(rep, differ, true);
  return 0;
}
