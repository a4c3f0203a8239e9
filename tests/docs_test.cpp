// The README and trovex(1) are run as tests: every row of the table of jobs
// that differ from sed and perl holds runs of trovex with their input and
// output, and the set-up commands name packages and tests that exist. A
// document that says something untrue fails here, not in a reader's shell.
//
// A run, in a table cell of README.md or in a row of the man page:
//   `P` → `M`[ with `OPTIONS`] on LINES gives LINES[, status N][ after `MSG`]
// where M may be "nothing" (the empty mask), OPTIONS are arguments after
// the mask, split at blanks, LINES is "nothing" or lines
// joined by " then ", a line is `TEXT`, "an empty line" or "N × `TEXT`", and
// the output's lines may end " with no newline". MSG is the last line of
// standard error; without it standard error must be empty, and without a
// status the exit must be 0.
#include <gtest/gtest.h>

#include "tests/emulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const std::string kSource = VARNEK_SOURCE_DIR;
const std::string kTrovex = VARNEK_TROVEX;

const std::string kArrow = "\u2192";
const std::string kTimes = "\u00d7";

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string &s, size_t at, const std::string &prefix) {
  return s.compare(at, prefix.size(), prefix) == 0;
}

// ---- cells ---------------------------------------------------------------

// A code span as a reader sees it: one blank comes off each end only when
// both ends have one and it is not all blanks.
std::string span_text(std::string s) {
  if (s.size() >= 2 && s.front() == ' ' && s.back() == ' ' && s.find_first_not_of(' ') != std::string::npos)
    s = s.substr(1, s.size() - 2);
  return s;
}

// Blanks outside code spans collapse, so that a line break in the roff
// source or an extra blank in the table does not make two rows differ.
bool normalise(const std::string &in, std::string *out, std::string *why) {
  out->clear();
  bool code = false, blank = false;
  for (char c : in) {
    if (c == '`') code = !code;
    if (!code && (c == ' ' || c == '\t' || c == '\n')) {
      blank = true;
      continue;
    }
    if (blank && !out->empty()) *out += ' ';
    blank = false;
    *out += c;
  }
  if (code) {
    *why = "a code span is not closed in: " + in;
    return false;
  }
  if (out->find("``") != std::string::npos) {
    *why = "an empty or doubled code span in: " + in;
    return false;
  }
  return true;
}

struct TrovexRun {
  std::string pattern, mask, in, out;
  std::vector<std::string> options;
  int status = 0;
  bool has_err = false;
  std::string last_err;
  std::string text;  // the run as written, for the failure message
};

class RunParser {
 public:
  explicit RunParser(const std::string &s) : s_(s) {}

  bool parse(std::vector<TrovexRun> *runs, std::string *why) {
    size_t arrows = 0;
    for (size_t at = s_.find(kArrow); at != std::string::npos; at = s_.find(kArrow, at + 1)) ++arrows;
    size_t found = 0;
    while ((at_ = s_.find('`', at_)) != std::string::npos) {
      const size_t start = at_;
      std::string first;
      if (!code(&first)) return fail(why, "an unclosed code span");
      if (!word(" " + kArrow + " ")) continue;
      TrovexRun r;
      r.pattern = first;
      if (!code(&r.mask) && !word("nothing")) return fail(why, "a mask, as `M` or nothing");
      if (word(" with ")) {
        std::string options;
        if (!code(&options)) return fail(why, "options as `OPTIONS` after \"with\"");
        std::istringstream split(options);
        for (std::string o; split >> o;) r.options.push_back(o);
      }
      if (!word(" on ")) return fail(why, "\" on \"");
      if (!lines(&r.in, false)) return fail(why, "input lines");
      if (!word(" gives ")) return fail(why, "\" gives \"");
      if (!lines(&r.out, true)) return fail(why, "output lines");
      if (word(", status ")) {
        const size_t digits = at_;
        while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        if (at_ == digits) return fail(why, "a status");
        r.status = std::atoi(s_.substr(digits, at_ - digits).c_str());
      }
      if (word(" after ")) {
        r.has_err = true;
        if (!code(&r.last_err)) return fail(why, "a message as `MSG` after \"after\"");
      }
      r.text = s_.substr(start, at_ - start);
      runs->push_back(r);
      ++found;
    }
    if (found != arrows) {
      *why = "an arrow that starts no run in: " + s_;
      return false;
    }
    return true;
  }

 private:
  bool fail(std::string *why, const std::string &wanted) {
    *why = "expected " + wanted + " at byte " + std::to_string(at_) + " of: " + s_;
    return false;
  }

  bool word(const std::string &w) {
    if (!starts_with(s_, at_, w)) return false;
    at_ += w.size();
    return true;
  }

  bool code(std::string *text) {
    if (at_ >= s_.size() || s_[at_] != '`') return false;
    const size_t end = s_.find('`', at_ + 1);
    if (end == std::string::npos) return false;
    *text = span_text(s_.substr(at_ + 1, end - at_ - 1));
    at_ = end + 1;
    return true;
  }

  bool line(std::string *bytes) {
    std::string text;
    if (word("an empty line")) {
      *bytes += '\n';
      return true;
    }
    if (code(&text)) {
      *bytes += text + '\n';
      return true;
    }
    const size_t digits = at_;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    if (at_ == digits || !word(" " + kTimes + " ") || !code(&text)) return false;
    for (long n = std::atol(s_.substr(digits, at_ - digits).c_str()); n > 0; --n) *bytes += text;
    *bytes += '\n';
    return true;
  }

  bool lines(std::string *bytes, bool may_be_cut) {
    bytes->clear();
    if (word("nothing")) return true;
    do {
      if (!line(bytes)) return false;
    } while (word(" then "));
    if (may_be_cut && word(" with no newline")) bytes->pop_back();
    return true;
  }

  const std::string &s_;
  size_t at_ = 0;
};

bool parse_runs(const std::string &cell, std::vector<TrovexRun> *runs, std::string *why) {
  return RunParser(cell).parse(runs, why);
}

// ---- README.md -----------------------------------------------------------

constexpr size_t kColumns = 4;  // job, sed or perl, trovex with that form, trovex instead
constexpr const char *kManLabels[kColumns] = {"", "elsewhere:", "trovex:", "instead:"};

struct Row {
  std::string where;  // file:line
  std::vector<std::string> cells;
};

// GitHub's rule: a bar with a backslash before it is a bar in the cell, code
// spans included, and the backslash goes.
std::vector<std::string> split_cells(const std::string &line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

bool readme_rows(const std::string &path, std::vector<Row> *rows, std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## How it differs from sed -E and perl") ++i;
  while (i < lines.size() && !starts_with(lines[i], 0, "|")) ++i;
  if (i + 2 >= lines.size()) {
    *why = path + ": no table under \"How it differs from sed -E and perl\"";
    return false;
  }
  for (i += 2; i < lines.size() && starts_with(lines[i], 0, "|"); ++i) {
    Row row{path + ":" + std::to_string(i + 1), {}};
    for (const std::string &cell : split_cells(lines[i])) {
      std::string text;
      if (!normalise(cell, &text, why)) return false;
      row.cells.push_back(text);
    }
    if (row.cells.size() != kColumns) {
      *why = row.where + ": " + std::to_string(row.cells.size()) + " cells, not " + std::to_string(kColumns);
      return false;
    }
    rows->push_back(row);
  }
  return true;
}

// ---- man/trovex.1 --------------------------------------------------------

// The escapes the rows use, turned into what a reader sees; bold is code. An
// escape not listed here is refused rather than guessed at.
bool roff_text(const std::string &in, std::string *out, std::string *why) {
  static const std::pair<const char *, const char *> named[] = {
      {"->", "\u2192"}, {"mu", "\u00d7"}, {"aq", "'"}, {"dq", "\""}, {"em", "\u2014"},
      {"en", "\u2013"}, {"ha", "^"},      {"ti", "~"}, {"rs", "\\"}};
  out->clear();
  char font = 'R';
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      *out += in[i];
      continue;
    }
    const char e = i + 1 < in.size() ? in[++i] : '\0';
    if (e == 'e') {
      *out += '\\';
    } else if (e == '-') {
      *out += '-';
    } else if (e == ' ' || e == '~') {
      *out += ' ';
    } else if (e == '&' || e == '%') {
    } else if (e == '(' && i + 2 < in.size()) {
      const std::string name = in.substr(i + 1, 2);
      const auto *hit = std::find_if(std::begin(named), std::end(named),
                                     [&](const auto &n) { return name == n.first; });
      if (hit == std::end(named)) {
        *why = "unknown escape \\(" + name + " in: " + in;
        return false;
      }
      *out += hit->second;
      i += 2;
    } else if (e == '[' && in.compare(i + 1, 1, "u") == 0) {
      const size_t end = in.find(']', i);
      if (end == std::string::npos) {
        *why = "unclosed \\[ in: " + in;
        return false;
      }
      const unsigned long c = std::strtoul(in.substr(i + 2, end - i - 2).c_str(), nullptr, 16);
      if (c < 0x80) {
        *out += static_cast<char>(c);
      } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
      }
      i = end;
    } else if (e == 'f' && i + 1 < in.size()) {
      const char f = in[++i];
      const char to = f == 'P' ? 'R' : f;
      if (to != 'B' && to != 'I' && to != 'R') {
        *why = std::string("unknown font \\f") + f + " in: " + in;
        return false;
      }
      if ((font == 'B') != (to == 'B')) *out += '`';
      font = to;
    } else {
      *why = std::string("unknown escape \\") + e + " in: " + in;
      return false;
    }
  }
  if (font != 'R') {
    *why = "a font left on at the end of: " + in;
    return false;
  }
  return true;
}

// Under the section on sed and perl each row is .TP, the job on one line, then
// the three other columns, each opened by its label, with .br between them.
bool man_rows(const std::string &path, std::vector<Row> *rows, std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && !(starts_with(lines[i], 0, ".SH") && lines[i].find("SED AND PERL") != std::string::npos))
    ++i;
  if (i == lines.size()) {
    *why = path + ": no section on sed and perl";
    return false;
  }
  ++i;
  while (i < lines.size() && lines[i] != ".TP" && !starts_with(lines[i], 0, ".SH")) ++i;
  while (i < lines.size() && lines[i] == ".TP") {
    Row row{path + ":" + std::to_string(i + 1), {}};
    std::vector<std::string> parts(2);
    if (++i < lines.size()) parts[0] = lines[i++];
    for (; i < lines.size() && lines[i] != ".TP" && !starts_with(lines[i], 0, ".SH"); ++i) {
      if (starts_with(lines[i], 0, ".\\\"")) continue;
      if (lines[i] == ".br") {
        parts.emplace_back();
      } else if (starts_with(lines[i], 0, ".") || starts_with(lines[i], 0, "'")) {
        if (parts.size() == kColumns) break;  // a whole row: the table ends here
        *why = path + ":" + std::to_string(i + 1) + ": a request in a row: " + lines[i];
        return false;
      } else {
        parts.back() += (parts.back().empty() ? "" : " ") + lines[i];
      }
    }
    if (parts.size() != kColumns) {
      *why = row.where + ": " + std::to_string(parts.size()) + " parts, not " + std::to_string(kColumns);
      return false;
    }
    for (size_t k = 0; k < kColumns; ++k) {
      std::string text, cell;
      if (!roff_text(parts[k], &text, why) || !normalise(text, &cell, why)) return false;
      const std::string label = kManLabels[k];
      if (!label.empty()) {
        if (!starts_with(cell, 0, label + " ")) {
          *why = row.where + ": part " + std::to_string(k + 1) + " does not begin with \"" + label + "\"";
          return false;
        }
        cell.erase(0, label.size() + 1);
      }
      row.cells.push_back(cell);
    }
    rows->push_back(row);
    if (i < lines.size() && lines[i] != ".TP") break;
  }
  return true;
}

// ---- running -------------------------------------------------------------

struct Result {
  std::string out, err;
  int status = -1;  // the exit status; -1 when killed
};

class TempFile {
 public:
  explicit TempFile(const std::string &bytes = "") {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/varnek_docs_XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd >= 0) {
      if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        path_.clear();
      close(fd);
    } else {
      path_.clear();
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Files rather than pipes: the inputs are small, and nothing can deadlock.
Result execute(const std::vector<std::string> &argv, const std::string &input) {
  Result r;
  TempFile in(input), out, err;
  if (in.path().empty() || out.path().empty() || err.path().empty()) return r;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out.path());
  r.err = slurp(err.path());
  return r;
}

// A program of this build, started through the emulator of a cross build
// as CTest starts the test programs: VARNEK_EMULATOR holds its words apart
// by '|', and is empty in a native build.
Result execute_built(const std::vector<std::string> &argv, const std::string &input) {
  std::vector<std::string> command = varnek_test::emulator_words(VARNEK_EMULATOR);
  command.insert(command.end(), argv.begin(), argv.end());
  return execute(command, input);
}

std::string last_line(const std::string &text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Empty when the run holds; else what differs.
std::string check(const TrovexRun &run) {
  std::vector<std::string> argv{kTrovex, run.pattern, run.mask};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  const Result r = execute_built(argv, run.in);
  std::string wrong;
  if (r.out != run.out) wrong += "\n  output " + testing::PrintToString(r.out) + ", not " + testing::PrintToString(run.out);
  if (r.status != run.status)
    wrong += "\n  status " + std::to_string(r.status) + ", not " + std::to_string(run.status);
  if (run.has_err ? last_line(r.err) != run.last_err : !r.err.empty())
    wrong += "\n  standard error " + testing::PrintToString(r.err);
  return wrong;
}

void expect_rows_hold(const std::vector<Row> &rows) {
  ASSERT_GE(rows.size(), 20u) << "the table lost rows";
  for (const Row &row : rows) {
    // A run is of trovex, so it belongs in the two trovex columns, and each
    // of them shows at least one; the job and sed's column are prose.
    for (size_t k = 0; k < kColumns; ++k) {
      std::vector<TrovexRun> runs;
      std::string why;
      ASSERT_TRUE(parse_runs(row.cells[k], &runs, &why)) << row.where << ": " << why;
      EXPECT_EQ(runs.empty(), k < 2) << row.where << ": column " << k + 1 << ": " << row.cells[k];
      for (const TrovexRun &r : runs) EXPECT_EQ(check(r), "") << row.where << ": " << r.text;
    }
  }
}

std::vector<Row> rows_or_fail(bool (*read)(const std::string &, std::vector<Row> *, std::string *),
                              const std::string &path) {
  std::vector<Row> rows;
  std::string why;
  EXPECT_TRUE(read(path, &rows, &why)) << why;
  return rows;
}

// ---- the table -------------------------------------------------------------

TEST(DocsTable, ReadmeRowsHoldWhenRun) { expect_rows_hold(rows_or_fail(readme_rows, kSource + "/README.md")); }

TEST(DocsTable, ManRowsHoldWhenRun) { expect_rows_hold(rows_or_fail(man_rows, kSource + "/man/trovex.1")); }

TEST(DocsTable, ManRowsSayWhatReadmeRowsSay) {
  const std::vector<Row> readme = rows_or_fail(readme_rows, kSource + "/README.md");
  const std::vector<Row> man = rows_or_fail(man_rows, kSource + "/man/trovex.1");
  ASSERT_EQ(readme.size(), man.size());
  for (size_t i = 0; i < readme.size(); ++i)
    for (size_t k = 0; k < kColumns; ++k)
      EXPECT_EQ(readme[i].cells[k], man[i].cells[k]) << readme[i].where << " and " << man[i].where;
}

TEST(DocsTable, RunsParse) {
  struct Case {
    const char *cell;
    std::vector<TrovexRun> runs;  // only pattern, mask, in, out, options, status, has_err, last_err compared
  };
  const Case cases[] = {
      {"no run here, though `code` is", {}},
      {"`^` → `> ` on `abc` gives `abc`: prose after", {{"^", "> ", "abc\n", "abc\n", {}, 0, false, "", ""}}},
      {"`x` → nothing on `axb` then an empty line gives `ab` then an empty line",
       {{"x", "", "axb\n\n", "ab\n\n", {}, 0, false, "", ""}}},
      {"`.*` → `\\0` on 3 × `ab` gives 2 × `ab`, status 0; more",
       {{".*", "\\0", "ababab\n", "abab\n", {}, 0, false, "", ""}}},
      {"`b` → `\\xZ` on `a` then `abc` gives `a` then `a` with no newline, status 1 after `SERIOUS: x.`",
       {{"b", "\\xZ", "a\nabc\n", "a\na", {}, 1, true, "SERIOUS: x.", ""}}},
      {"`(` → `x` on nothing gives nothing, status 2; `a` → `b` on `a` gives `b`",
       {{"(", "x", "", "", {}, 2, false, "", ""}, {"a", "b", "a\n", "b\n", {}, 0, false, "", ""}}},
      {"`  ` is two blanks, ` a ` is `a`: ` a ` → ` b ` on `  ` gives `  `",
       {{"a", "b", "  \n", "  \n", {}, 0, false, "", ""}}},
      {"`o` → `0` with `--first --matching` on `foo` gives `f0o`",
       {{"o", "0", "foo\n", "f0o\n", {"--first", "--matching"}, 0, false, "", ""}}},
  };
  for (const Case &c : cases) {
    std::vector<TrovexRun> runs;
    std::string why;
    ASSERT_TRUE(parse_runs(c.cell, &runs, &why)) << c.cell << ": " << why;
    ASSERT_EQ(runs.size(), c.runs.size()) << c.cell;
    for (size_t i = 0; i < runs.size(); ++i) {
      const TrovexRun &got = runs[i], &want = c.runs[i];
      EXPECT_EQ(got.pattern, want.pattern) << c.cell;
      EXPECT_EQ(got.options, want.options) << c.cell;
      EXPECT_EQ(got.mask, want.mask) << c.cell;
      EXPECT_EQ(got.in, want.in) << c.cell;
      EXPECT_EQ(got.out, want.out) << c.cell;
      EXPECT_EQ(got.status, want.status) << c.cell;
      EXPECT_EQ(got.has_err, want.has_err) << c.cell;
      EXPECT_EQ(got.last_err, want.last_err) << c.cell;
    }
  }
}

// A run written carelessly must not be skipped as prose.
TEST(DocsTable, MalformedRunsAreRefused) {
  const char *cells[] = {
      "`a` → `b` on `c`",                     // no output
      "`a` → `b` gives `c`",                  // no input
      "`a` →`b` on `c` gives `c`",            // an arrow that starts no run
      "`a` → b on `c` gives `c`",             // a mask not in code
      "`a` → `b` on `c` then gives `c`",      // a dangling line
      "`a` → `b` on c gives `c`",             // a line not in code
      "`a` → `b` on `c` gives `c`, status x", // no number
      "`a` → `b` on `c` gives `c` after x",   // a message not in code
      "`a` → `b` on 3 × c gives `c`",         // a repeat of no code
      "`a` → `b` on `c` gives `c",            // an unclosed span
      "`a` → `b` with --first on `c` gives `c`",  // options not in code
  };
  for (const char *cell : cells) {
    std::vector<TrovexRun> runs;
    std::string why;
    EXPECT_FALSE(parse_runs(cell, &runs, &why)) << cell;
  }
}

// The check must see each kind of untruth a row could tell.
TEST(DocsTable, UntrueRunsFail) {
  const char *cells[] = {
      "`b` → `x` on `abc` gives `abc`",                      // wrong output
      "`b` → `x` on `abc` gives `axc` with no newline",      // the newline is written
      "`b` → `x` on `abc` gives `axc`, status 1",            // wrong status
      "`b` → `x` on `abc` gives `axc` after `SERIOUS: x`",   // a message that is not written
      "`b` → `\\xZ` on `abc` gives `a` with no newline",     // a message and a status not said
      "`.*` → `\\0` on 20000 × `x` gives 19999 × `x`",      // a long line one byte short
      "`o` → `0` with `--first` on `foo` gives `f00`",       // the options not passed
  };
  for (const char *cell : cells) {
    std::vector<TrovexRun> runs;
    std::string why;
    ASSERT_TRUE(parse_runs(cell, &runs, &why)) << cell << ": " << why;
    ASSERT_EQ(runs.size(), 1u) << cell;
    EXPECT_NE(check(runs[0]), "") << cell;
  }
}

TEST(DocsTable, ReadmeCellsSplitAsGitHubDoes) {
  EXPECT_EQ(split_cells("| a | `b\\|c` | d\\|e |"), (std::vector<std::string>{" a ", " `b|c` ", " d|e "}));
  EXPECT_EQ(split_cells("|x||y|"), (std::vector<std::string>{"x", "", "y"}));
}

TEST(DocsTable, RoffEscapesBecomeText) {
  struct Case {
    const char *roff, *text;
  };
  const Case cases[] = {
      {"\\fB\\%\\e1\\fP \\(-> \\fB>\\ \\fP", "`\\1` \u2192 `> `"},
      {"\\fIelsewhere:\\fP \\fBs/a\\-b/\\fR", "elsewhere: `s/a-b/`"},
      {"20000 \\(mu \\fBx\\fP; \\&.a \\(aq\\[u00E9]\\(em", "20000 \u00d7 `x`; .a '\u00e9\u2014"},
  };
  for (const Case &c : cases) {
    std::string text, why;
    ASSERT_TRUE(roff_text(c.roff, &text, &why)) << c.roff << ": " << why;
    EXPECT_EQ(text, c.text) << c.roff;
  }
  for (const char *bad : {"\\fBopen", "\\*x", "\\(zz", "\\fCx\\fP", "\\[u00E9"}) {
    std::string text, why;
    EXPECT_FALSE(roff_text(bad, &text, &why)) << bad;
  }
}

// ---- the pattern syntax ------------------------------------------------------

// The runs in every cell of the README's pattern syntax table.
bool readme_syntax_runs(const std::string &path, std::vector<TrovexRun> *runs, std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## Pattern syntax") ++i;
  while (i < lines.size() && !starts_with(lines[i], 0, "|")) ++i;
  if (i + 2 >= lines.size()) {
    *why = path + ": no table under \"Pattern syntax\"";
    return false;
  }
  for (i += 2; i < lines.size() && starts_with(lines[i], 0, "|"); ++i) {
    for (const std::string &cell : split_cells(lines[i])) {
      std::string text;
      if (!normalise(cell, &text, why) || !parse_runs(text, runs, why)) {
        *why = path + ":" + std::to_string(i + 1) + ": " + *why;
        return false;
      }
    }
  }
  return true;
}

// The runs in a section of trovex(1): each stretch of text lines between two
// requests is read as a reader sees it, so a run must not hold a request.
bool man_section_runs(const std::string &path, const std::string &section, std::vector<TrovexRun> *runs,
                      std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != section) ++i;
  if (i == lines.size()) {
    *why = path + ": no section " + section;
    return false;
  }
  std::string stretch;
  size_t from = i + 1;
  for (++i; i <= lines.size(); ++i) {
    const bool request = i == lines.size() || starts_with(lines[i], 0, ".") || starts_with(lines[i], 0, "'");
    if (!request) {
      stretch += (stretch.empty() ? "" : " ") + lines[i];
      continue;
    }
    if (stretch.find("\\(->") != std::string::npos) {
      std::string text, cell;
      if (!roff_text(stretch, &text, why) || !normalise(text, &cell, why) || !parse_runs(cell, runs, why)) {
        *why = path + ":" + std::to_string(from + 1) + ": " + *why;
        return false;
      }
    }
    stretch.clear();
    from = i + 1;
    if (i < lines.size() && starts_with(lines[i], 0, ".SH")) break;
  }
  return true;
}

bool man_syntax_runs(const std::string &path, std::vector<TrovexRun> *runs, std::string *why) {
  return man_section_runs(path, ".SH PATTERN SYNTAX", runs, why);
}

bool man_notes_runs(const std::string &path, std::vector<TrovexRun> *runs, std::string *why) {
  return man_section_runs(path, ".SH NOTES", runs, why);
}

// The runs in the prose of the README's section on notes, paragraph by
// paragraph; code blocks are skipped.
bool readme_notes_runs(const std::string &path, std::vector<TrovexRun> *runs, std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## Notes on habits from sed and perl") ++i;
  if (i == lines.size()) {
    *why = path + ": no section on notes";
    return false;
  }
  std::string paragraph;
  bool code = false;
  for (++i; i <= lines.size(); ++i) {
    const bool end = i == lines.size() || starts_with(lines[i], 0, "## ");
    if (!end && starts_with(lines[i], 0, "```")) code = !code;
    if (!end && !code && !lines[i].empty() && !starts_with(lines[i], 0, "```")) {
      paragraph += (paragraph.empty() ? "" : " ") + lines[i];
      continue;
    }
    std::string text;
    if (!normalise(paragraph, &text, why) || !parse_runs(text, runs, why)) {
      *why = path + ":" + std::to_string(i) + ": " + *why;
      return false;
    }
    paragraph.clear();
    if (end) break;
  }
  return true;
}

std::vector<TrovexRun> syntax_runs_or_fail(bool (*read)(const std::string &, std::vector<TrovexRun> *, std::string *),
                                           const std::string &path) {
  std::vector<TrovexRun> runs;
  std::string why;
  EXPECT_TRUE(read(path, &runs, &why)) << why;
  return runs;
}

// The rules that surprise (a maximum of 0, how far the case switch reaches)
// are shown by runs beside the syntax, in both documents, and hold.
TEST(DocsSyntax, RunsBesideThePatternSyntaxHold) {
  const std::vector<TrovexRun> readme = syntax_runs_or_fail(readme_syntax_runs, kSource + "/README.md");
  const std::vector<TrovexRun> man = syntax_runs_or_fail(man_syntax_runs, kSource + "/man/trovex.1");
  EXPECT_GE(readme.size(), 4u) << "the syntax table lost its runs";
  for (const TrovexRun &r : readme) EXPECT_EQ(check(r), "") << "README.md: " << r.text;
  for (const TrovexRun &r : man) EXPECT_EQ(check(r), "") << "trovex.1: " << r.text;
  ASSERT_EQ(readme.size(), man.size()) << "the README and trovex(1) show different runs beside the syntax";
  for (size_t i = 0; i < readme.size(); ++i) EXPECT_EQ(readme[i].text, man[i].text);
}

// The notes, in the README and in trovex(1): the same runs, and they hold,
// the note each shows as the last line of standard error included.
TEST(DocsNotes, RunsInTheSectionsOnNotesHold) {
  const std::vector<TrovexRun> readme = syntax_runs_or_fail(readme_notes_runs, kSource + "/README.md");
  const std::vector<TrovexRun> man = syntax_runs_or_fail(man_notes_runs, kSource + "/man/trovex.1");
  EXPECT_GE(readme.size(), 4u) << "the section on notes lost its runs";
  for (const TrovexRun &r : readme) EXPECT_EQ(check(r), "") << "README.md: " << r.text;
  for (const TrovexRun &r : man) EXPECT_EQ(check(r), "") << "trovex.1: " << r.text;
  ASSERT_EQ(readme.size(), man.size()) << "the README and trovex(1) show different runs on notes";
  for (size_t i = 0; i < readme.size(); ++i) EXPECT_EQ(readme[i].text, man[i].text);
}

// ---- reading and editing files -----------------------------------------------

struct SessionStep {
  std::string command, output;  // the output: standard output and error as one
};

// A shell session: "$ COMMAND" lines, each followed by what it writes.
std::vector<SessionStep> session_of(const std::vector<std::string> &lines) {
  std::vector<SessionStep> steps;
  for (const std::string &line : lines) {
    if (starts_with(line, 0, "$ ")) steps.push_back({line.substr(2), ""});
    else if (!steps.empty()) steps.back().output += line + "\n";
  }
  return steps;
}

// The README's session under "Reading and editing files": the lines of its first text block.
std::vector<std::string> readme_session_lines(const std::string &path) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## Reading and editing files") ++i;
  while (i < lines.size() && lines[i] != "```text") ++i;
  std::vector<std::string> block;
  for (++i; i < lines.size() && lines[i] != "```"; ++i) block.push_back(lines[i]);
  return block;
}

// The same session in trovex(1): the first .nf block of READING AND EDITING FILES, as a reader sees it.
std::vector<std::string> man_session_lines(const std::string &path, std::string *why) {
  const std::vector<std::string> lines = lines_of(slurp(path));
  size_t i = 0;
  while (i < lines.size() && lines[i] != ".SH READING AND EDITING FILES") ++i;
  while (i < lines.size() && lines[i] != ".nf") ++i;
  std::vector<std::string> block;
  for (++i; i < lines.size() && lines[i] != ".fi"; ++i) {
    if (starts_with(lines[i], 0, ".")) continue;  // .RS, .RE
    std::string text;
    if (!roff_text(lines[i], &text, why)) return {};
    block.push_back(text);
  }
  return block;
}

// Runs the session's commands in turn by sh in an empty folder, which holds
// build/bin/trovex as this build's trovex, and compares what each writes.
TEST(DocsFiles, ReadmeSessionHoldsWhenRun) {
  const std::vector<SessionStep> steps = session_of(readme_session_lines(kSource + "/README.md"));
  ASSERT_GE(steps.size(), 6u) << "README: the session under \"Reading and editing files\" lost its commands";
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnek_session_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(execute({"/bin/mkdir", "-p", dir + "/build/bin"}, "").status, 0);
  const std::string link = dir + "/build/bin/trovex";
  const std::vector<std::string> emulator = varnek_test::emulator_words(VARNEK_EMULATOR);
  if (emulator.empty()) {
    ASSERT_EQ(symlink(kTrovex.c_str(), link.c_str()), 0);
  } else {  // a cross build's trovex runs through its emulator
    std::ofstream script(link);
    script << "#!/bin/sh\nexec";
    for (const std::string &word : emulator) script << " '" << word << "'";
    script << " '" << kTrovex << "' \"$@\"\n";
    ASSERT_EQ(chmod(link.c_str(), 0755), 0);
  }
  for (const SessionStep &step : steps) {
    const Result r = execute({"/bin/sh", "-c", "exec 2>&1; cd \"$1\" || exit 99; eval \"$2\"", "sh", dir, step.command}, "");
    EXPECT_EQ(r.out, step.output) << "$ " << step.command;
  }
  execute({"/bin/rm", "-rf", dir}, "");
}

// The page names the installed trovex where the README names the build's.
TEST(DocsFiles, ManSessionIsTheReadmeSession) {
  std::string why;
  const std::vector<std::string> man = man_session_lines(kSource + "/man/trovex.1", &why);
  EXPECT_EQ(why, "");
  std::vector<std::string> readme = readme_session_lines(kSource + "/README.md");
  for (std::string &line : readme)
    for (size_t at; (at = line.find("build/bin/trovex")) != std::string::npos;) line.erase(at, 10);
  EXPECT_EQ(man, readme);
}

// ---- varnek(3) ----------------------------------------------------------------

std::string times(size_t n, const std::string &piece) {
  std::string all;
  for (; n > 0; --n) all += piece;
  return all;
}

// The page's replace-all example, built from the page as it stands (mask
// `<\0>`, a buffer of 4096 bytes at first), loses no replacement however long
// and no text between them.
TEST(DocsLibraryPage, ReplaceAllExampleWritesEveryReplacementWhole) {
  struct Case {
    const char *pattern;
    std::string line, out;
  } cases[] = {
      // One replacement longer than the first buffer.
      {"a+", std::string(5000, 'a'), "<" + std::string(5000, 'a') + ">"},
      // Text and short replacements that fill the buffer again and again, then a long one.
      {"a+", times(3000, "xa") + "y" + std::string(9000, 'a') + "z",
       times(3000, "x<a>") + "y<" + std::string(9000, 'a') + ">z"},
      {"q", times(3000, "ab"), times(3000, "ab")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern + (" on " + std::to_string(c.line.size()) + " bytes"));
    const Result r = execute_built({VARNEK_MAN_REPLACE_ALL, c.pattern, c.line}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out);  // not printed: tens of kilobytes
    EXPECT_EQ(r.err, "");
  }
}

// ---- set-up ----------------------------------------------------------------

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// The line under the opening commands must name what .ci/packages lists:
// .ci/run installs that list, and only it, before it runs those commands, so
// on a fresh machine CI shows the line to be enough.
TEST(DocsSetup, PrerequisitesLineNamesTheCiPackages) {
  const std::vector<std::string> lines = lines_of(slurp(kSource + "/README.md"));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "```sh") ++i;
  while (i < lines.size() && lines[i] != "```") ++i;
  while (++i < lines.size() && lines[i].empty()) {
  }
  ASSERT_LT(i, lines.size());
  const std::string &line = lines[i];
  const size_t install = line.find("apt-get install ");
  ASSERT_NE(install, std::string::npos) << "the line after the opening commands: " << line;
  const size_t end = line.find('`', install);
  ASSERT_NE(end, std::string::npos) << line;
  std::set<std::string> readme;
  for (const std::string &w : words(line.substr(install + 16, end - install - 16)))
    if (w[0] != '-') readme.insert(w);

  std::set<std::string> ci;
  for (const std::string &l : lines_of(slurp(kSource + "/.ci/packages")))
    for (const std::string &w : words(l.substr(0, l.find('#')))) ci.insert(w);
  EXPECT_FALSE(ci.empty());
  EXPECT_EQ(readme, ci);
}

// The version line the README quotes is the one this build's trovex writes,
// so that a new project(VERSION) cannot leave it behind.
TEST(DocsSetup, ReadmeQuotesTheVersionLineTrovexWrites) {
  const std::string readme = slurp(kSource + "/README.md");
  const size_t at = readme.find("`trovex (VARNEK) ");
  ASSERT_NE(at, std::string::npos) << "README: no `trovex (VARNEK) ...` line";
  const size_t end = readme.find('`', at + 1);
  ASSERT_NE(end, std::string::npos);
  const Result r = execute_built({kTrovex, "--version"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readme.substr(at + 1, end - at - 1) + "\n", r.out);
}

// "Running one test" must run tests: each ctest -R and --gtest_filter there
// has to select at least one test of this build.
TEST(DocsSetup, OneTestExamplesSelectTests) {
  const std::vector<std::string> lines = lines_of(slurp(kSource + "/README.md"));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## Running one test") ++i;
  while (i < lines.size() && lines[i] != "```sh") ++i;
  size_t examples = 0;
  for (++i; i < lines.size() && lines[i] != "```"; ++i) {
    const std::vector<std::string> w = words(lines[i].substr(0, lines[i].find('#')));
    if (w.size() == 5 && w[0] == "ctest" && w[1] == "--preset" && w[2] == "default" && w[3] == "-R") {
      const Result r = execute({VARNEK_CTEST, "--test-dir", VARNEK_BINARY_DIR, "-N", "-R", w[4]}, "");
      const size_t total = r.out.find("Total Tests: ");
      ASSERT_NE(total, std::string::npos) << r.out << r.err;
      EXPECT_GT(std::atoi(r.out.c_str() + total + 13), 0) << lines[i];
      ++examples;
    } else if (w.size() == 2 && starts_with(w[0], 0, "build/bin/") && starts_with(w[1], 0, "--gtest_filter='") &&
               w[1].back() == '\'') {
      const std::string program = std::string(VARNEK_BIN_DIR) + "/" + w[0].substr(10);
      const std::string filter = w[1].substr(16, w[1].size() - 17);
      const Result r = execute_built({program, "--gtest_list_tests", "--gtest_filter=" + filter}, "");
      EXPECT_EQ(r.status, 0) << lines[i] << r.err;
      size_t tests = 0;
      for (const std::string &l : lines_of(r.out))
        if (starts_with(l, 0, "  ")) ++tests;
      EXPECT_GT(tests, 0u) << lines[i] << " selects no test";
      ++examples;
    } else {
      ADD_FAILURE() << "README: an example in \"Running one test\" this test cannot check: " << lines[i];
    }
  }
  EXPECT_EQ(examples, 2u);
}

}  // namespace
