// Times one search of each row of patterns.tsv at each of its sizes, through
// the library, or with --re2 through RE2::Match (unanchored, the whole match
// its one submatch, which RE2 answers with its DFA), and prints one record
// per size for patho.py to put in a table. The RE2 engine is compiled in only
// with -DPATHO_RE2, so that the bench needs RE2 only for its column.
//
// Each size is timed in a child process: a search that has run past the time
// limit cannot be stopped from inside the engine, so the child is ended by
// its timer instead, and the sizes after it are not run.
//
// A row whose ninth column says `each` is searched as a caller finds every
// match: from the text's start, then again from each match's end, until
// none is left; its time is that of the whole loop, its match the last one.
// The library's loop is pat_search's, as a caller of the NUL-terminated
// entry point writes it, so that whatever one search pays on the rest of
// the text is paid once per match.
//
// With --once NAME BYTES the row's search of the text of that many bytes
// of run is run once, untimed, in the function profiled_search, for a
// profiler to count it alone (profile.sh).
//
// Record: name, run bytes, text bytes, status (ok, limit, skipped, nomatch,
// none, error), seconds per search, match start, match end; tab-separated.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef PATHO_RE2
#include <re2/re2.h>
#endif

#include "varnek.h"

namespace {

struct Options {
  double limit = 2.0;     // seconds one search may take before the row stops growing
  double min_time = 0.2;  // a size is searched again until this much time is spent
  bool re2 = false;
  std::string table = "bench/patho/patterns.tsv";
  std::string once;       // --once: the row to search once, untimed
  long once_bytes = -1;
};

// One engine's search of a text: whether it matched, and the match's bounds.
using Search = std::function<bool(const std::string &text, long *start, long *end)>;

// The next match from `from` on; false where there is none.
using Next = std::function<bool(const std::string &text, long from, long *start, long *end)>;

// One search, or (each) every match in turn, each search beginning at the
// last match's end, or a byte further where that match was empty.
Search searches(Next next, bool each) {
  return [next, each](const std::string &text, long *start, long *end) {
    if (!next(text, 0, start, end)) return false;
    if (!each) return true;
    long s = *start, e = *end;
    for (long from = e; from < static_cast<long>(text.size()) && next(text, from, &s, &e);)
      from = e > s ? e : e + 1;
    *start = s;
    *end = e;
    return true;
  };
}

// Empty where the pattern does not compile.
Search varnek_search(const std::string &pattern, bool each) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(pattern.c_str(), &root, &errpos) != PAT_OK) return {};
  std::shared_ptr<PatNode> compiled(root, [](PatNode *r) { pat_free(&r); });
  return searches(
      [compiled, each](const std::string &text, long from, long *start, long *end) {
        PatMatch m;
        const char *at = text.data() + from;
        const int16_t st = each ? pat_search(compiled.get(), at, from == 0, &m)
                                : pat_search_len(compiled.get(), at, text.size() - static_cast<size_t>(from), 1, &m);
        if (st != PAT_OK) return false;
        *start = m.start[0] - text.data();
        *end = m.end[0] - text.data();
        return true;
      },
      each);
}

#ifdef PATHO_RE2
// Latin-1, so that a byte is a character as in the library; memory enough
// that the DFA never gives up for the lack of it.
Search re2_search(const std::string &pattern, bool each) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_max_mem(int64_t{1} << 30);
  options.set_log_errors(false);
  auto re = std::make_shared<RE2>(pattern, options);
  if (!re->ok()) return {};
  return searches(
      [re](const std::string &text, long from, long *start, long *end) {
        re2::StringPiece whole;
        if (!re->Match(text, static_cast<size_t>(from), text.size(), RE2::UNANCHORED, &whole, 1)) return false;
        *start = whole.data() - text.data();
        *end = *start + static_cast<long>(whole.size());
        return true;
      },
      each);
}
#else
Search re2_search(const std::string &, bool) {
  std::fprintf(stderr, "patho: --re2, but built without RE2 (-DPATHO_RE2)\n");
  std::exit(2);
}
#endif

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, sep);)
    if (sep != ' ' || !f.empty()) fields.push_back(f);
  return fields;
}

// "16", "4K", "1M": bytes; -1 for anything else.
long parse_size(const std::string &s) {
  char *end = nullptr;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || n <= 0) return -1;
  const std::string unit(end);
  if (unit.empty()) return n;
  if (unit == "K") return n * 1024;
  if (unit == "M") return n * 1024 * 1024;
  return -1;
}

struct Result {
  char status[16] = "limit";
  double seconds = 0;
  long start = -1, end = -1;
};

void arm(double seconds) {
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(seconds);
  t.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(t.it_value.tv_sec)) * 1e6);
  setitimer(ITIMER_REAL, &t, nullptr);
}

// In the child: the first search under the timer, whose default action ends
// the process; then more, untimed by it, until the clock has enough to measure.
[[noreturn]] void time_in_child(int out, const Search &search, const std::string &text, const Options &o) {
  using clock = std::chrono::steady_clock;
  Result r;
  arm(o.limit);
  const auto start = clock::now();
  const bool found = search(text, &r.start, &r.end);
  arm(0);
  long runs = 1;
  double spent = std::chrono::duration<double>(clock::now() - start).count();
  if (!found) {
    std::strcpy(r.status, "nomatch");
  } else {
    long ignored_start, ignored_end;
    while (spent < o.min_time) {
      search(text, &ignored_start, &ignored_end);
      ++runs;
      spent = std::chrono::duration<double>(clock::now() - start).count();
    }
    std::strcpy(r.status, "ok");
    r.seconds = spent / static_cast<double>(runs);
  }
  if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
  _exit(0);
}

Result time_search(const Search &search, const std::string &text, const Options &o) {
  Result r;
  int fd[2];
  if (pipe(fd) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    close(fd[0]);
    time_in_child(fd[1], search, text, o);
  }
  close(fd[1]);
  Result got;
  const ssize_t n = read(fd[0], &got, sizeof got);
  close(fd[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (n == static_cast<ssize_t>(sizeof got) && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return got;
  if (!(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)) std::strcpy(r.status, "failed");
  return r;
}

// Out of line, so that a profiler can count this call alone.
[[gnu::noinline]] bool profiled_search(const Search &search, const std::string &text, long *start, long *end) {
  return search(text, start, end);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: patho [--re2] [--limit SECONDS] [--min-time SECONDS] [--once NAME BYTES] [patterns.tsv]\n");
  std::exit(2);
}

Options parse_args(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--limit" || a == "--min-time") && i + 1 < argc) {
      (a == "--limit" ? o.limit : o.min_time) = std::atof(argv[++i]);
    } else if (a == "--re2") {
      o.re2 = true;
    } else if (a == "--once" && i + 2 < argc) {
      o.once = argv[++i];
      o.once_bytes = parse_size(argv[++i]);
      if (o.once_bytes < 0) usage();
    } else if (!a.empty() && a[0] != '-') {
      o.table = a;
    } else {
      usage();
    }
  }
  return o;
}

// The unit repeated to `bytes`, then the tail.
std::string make_text(const std::string &unit, const std::string &tail, long bytes) {
  std::string text;
  text.reserve(static_cast<size_t>(bytes) + tail.size());
  while (static_cast<long>(text.size()) < bytes) text += unit;
  text += tail;
  return text;
}

// --once: the row's search of one size, for a profiler.
int search_once(const Search &search, const std::string &name, const std::string &unit, const std::string &tail,
                long bytes) {
  if (!search) {
    std::fprintf(stderr, "patho: row '%s' has no search here\n", name.c_str());
    return 2;
  }
  if (unit.empty() || bytes % static_cast<long>(unit.size()) != 0) {
    std::fprintf(stderr, "patho: row '%s': %ld bytes is no whole number of units\n", name.c_str(), bytes);
    return 2;
  }
  const std::string text = make_text(unit, tail, bytes);
  long start = -1, end = -1;
  const bool found = profiled_search(search, text, &start, &end);
  std::printf("%s\t%ld\t%zu\t%s\t0\t%ld\t%ld\n", name.c_str(), bytes, text.size(), found ? "ok" : "nomatch", start,
              end);
  return found ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const Options o = parse_args(argc, argv);
  std::ifstream table(o.table);
  if (!table) {
    std::fprintf(stderr, "patho: cannot read %s\n", o.table.c_str());
    return 2;
  }
  int broken = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = split(line, '\t');
    if (f.size() != 8 && !(f.size() == 9 && (f[8] == "each" || f[8] == "one"))) {
      std::fprintf(stderr, "patho: a row needs 8 columns, and a ninth of one or each: %s\n", line.c_str());
      return 2;
    }
    const std::string &name = f[0], &pattern = o.re2 ? f[4] : f[1], &unit = f[5], &tail = f[6];
    const bool each = f.size() == 9 && f[8] == "each";
    if (!o.once.empty()) {
      if (name != o.once) continue;
      const Search search = pattern == "-" ? Search{}
                            : o.re2        ? re2_search(pattern, each)
                                           : varnek_search(pattern, each);
      return search_once(search, name, unit, tail, o.once_bytes);
    }
    const char *fixed = nullptr;  // every size's status, where the row is not searched
    Search search;
    if (pattern == "-" && o.re2) {
      fixed = "none";
    } else if (!(search = o.re2 ? re2_search(pattern, each) : varnek_search(pattern, each))) {
      std::fprintf(stderr, "patho: ERROR: row '%s': pattern does not compile: %s\n", name.c_str(),
                   pattern.c_str());
      fixed = "error";
      ++broken;
    }
    bool stopped = false;
    for (const auto &size : split(f[7], ' ')) {
      const long bytes = parse_size(size);
      if (bytes < 0 || unit.empty() || bytes % static_cast<long>(unit.size()) != 0) {
        std::fprintf(stderr, "patho: ERROR: row '%s': size %s is no whole number of units\n", name.c_str(),
                     size.c_str());
        return 2;
      }
      const std::string text = make_text(unit, tail, bytes);
      Result r;
      if (fixed) {
        std::strcpy(r.status, fixed);
      } else if (stopped) {
        std::strcpy(r.status, "skipped");
      } else {
        r = time_search(search, text, o);
        stopped = std::strcmp(r.status, "ok") != 0;
      }
      if (std::strcmp(r.status, "nomatch") == 0) {
        std::fprintf(stderr, "patho: ERROR: row '%s' is broken: no match in its text of %zu bytes\n",
                     name.c_str(), text.size());
        ++broken;
      }
      std::printf("%s\t%ld\t%zu\t%s\t%.6g\t%ld\t%ld\n", name.c_str(), bytes, text.size(), r.status, r.seconds,
                  r.start, r.end);
      std::fflush(stdout);
    }
  }
  if (!o.once.empty()) {
    std::fprintf(stderr, "patho: no row '%s' in %s\n", o.once.c_str(), o.table.c_str());
    return 2;
  }
  return broken == 0 ? 0 : 1;
}
