/*
 * Maps status codes of the pattern library to the fixed texts of two console programs and writes
 * those texts through a Writer. Static tables hold most of the wording, lookups answer null for a
 * status without a text, and the report functions build on both. Two file-wide variables are
 * shared: the registered standard output Writer, flushed before a report to another stream so that
 * the outputs keep their order, and a count of serious messages. Neither is guarded against use
 * from several threads. diag_use_stdout has to come first for that ordering to work.
 */
#include "diag.h"

#include "heap.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Message {
  int16_t status;
  const char *text;
};

// After pat_compile, in both programs.
constexpr Message kCompileFailures[] = {
  {PAT_EMPTY,    "FATAL: Empty pattern; terminating."},
  {PAT_ENULL,    "SERIOUS: Null pointer passed to function."},
  {PAT_ENOMEM,   "SERIOUS: Memory allocation failure."},
  {PAT_ECORRUPT, "SERIOUS: Suspected heap corruption."},
};

// The caret report's statuses; their wording is the library's.
constexpr int16_t kSyntaxErrors[] = {PAT_ESET,   PAT_ECLOSURE, PAT_ERANGE, PAT_EBOUND, PAT_EPAREN,
                                     PAT_EESCAPE, PAT_EHEX,    PAT_ECAPTURE, PAT_ELIMIT};

// After pat_replace, one row per status: what each program writes.
struct TwoPrograms {
  int16_t status;
  const char *filter;  // trovex, on standard error
  const char *tester;  // varnektest, on standard output
};

// PAT_ERANGE, PAT_EESCAPE and PAT_EHEX also stand in kSyntaxErrors, where they concern the
// pattern. Here they concern the mask, so a status can only be turned into text by the lookup for
// the operation that returned it.
constexpr TwoPrograms kReplaceFailures[] = {
  {PAT_ERANGE,   "SERIOUS: Malformed slice in replacement.",
                 "ERROR: Malformed slice operation in replacement mask."},
  {PAT_EESCAPE,  "SERIOUS: Isolated trailing \\ in replacement mask.",
                 "ERROR: Isolated trailing \\ in replacement mask."},
  {PAT_EHEX,     "SERIOUS: Bad hex escape in replacement.",
                 "ERROR: Malformed hexadecimal escape in replacement mask."},
  {PAT_ENULL,    "SERIOUS: Null pointer passed to function.",
                 "SERIOUS: Null pointer passed to function."},
  {PAT_ENOMEM,   "SERIOUS: Insufficient memory to do replacement.",
                 "SERIOUS: Memory allocation failure creating replacement."},
};

// After pat_search. The tester's last row answers every status not named before it.
constexpr TwoPrograms kSearchFailures[] = {
  {PAT_NOMATCH,  nullptr,
                 "No match found."},
  {PAT_ENULL,    "SERIOUS: Null pointer passed to function.",
                 "SERIOUS: Null pointer passed to function."},
  {PAT_ECORRUPT, "SERIOUS: Suspected heap corruption.",
                 "SERIOUS: Suspected heap corruption."},
};

// N is deduced from the array, so a row added to a table is searched with no count to update. The
// result points into the static table and stays valid.
template <size_t N>
const TwoPrograms *find_row(const TwoPrograms (&table)[N], int16_t status) {
  for (const TwoPrograms &row : table)
    if (row.status == status) return &row;
  return nullptr;
}

template <size_t N>
const char *lookup(const Message (&table)[N], int16_t status) {
  for (const Message &row : table)
    if (row.status == status) return row.text;
  return nullptr;
}

// Borrowed, not owned: the Writer must outlive its registration here. Null until diag_use_stdout
// is called.
Writer *standard_output = nullptr;
unsigned long serious_count = 0;

// Goes through the registered Writer where there is one, so that the text lands after what is
// already buffered there.
void write_standard_output(const char *text) {
  if (standard_output != nullptr) {
    write_message(*standard_output, text);
    return;
  }
  // Capacity 0 means no buffer is allocated, and each piece goes straight to the descriptor.
  Writer direct(STDOUT_FILENO, 0);
  write_message(direct, text);
}

}  // namespace

const char *const kFailedWriting = "SERIOUS: Failed writing standard output.";
const char *const kFailedReading = "SERIOUS: Failed reading standard input.";
// --help begins with the usage text a wrong call gets, word for word.
#define FILTER_USAGE                                                          \
  "\n"                                                                        \
  "Usage: trovex <regexp> <replacement>\n"                                    \
  "\n"                                                                        \
  "       Filter which reads from <stdin>, finds all text matching <regexp>,\n" \
  "       replaces it with <replacement> and writes the result to <stdout>.\n"
const char *const kFilterUsage = FILTER_USAGE;
const char *const kFilterHelp = FILTER_USAGE
    "\n"
    "       trovex <regexp> <replacement> [option...] [file...]\n"
    "                          reads the files in turn as one input, - for <stdin>\n"
    "         --first          replaces at most the first match in each line\n"
    "         --matching       writes only the lines in which a match was replaced\n"
    "         -i[SUFFIX], --in-place[=SUFFIX]\n"
    "                          writes each file's output over that file, only\n"
    "                          where something matched; keeps the original as\n"
    "                          the file's name plus SUFFIX when one is given\n"
    "         --no-notes       writes no notes on habits from other tools\n"
    "         --               ends the options: what follows are files\n"
    "       trovex --help      writes this text\n"
    "       trovex --version   writes the version\n"
    "       The first two arguments are always a pattern and a mask; their syntax: man trovex\n";
#undef FILTER_USAGE
const char *const kTesterHelp =
    "\n"
    "Usage: varnektest\n"
    "\n"
    "       Asks for a pattern, a replacement mask and a text, shows where the\n"
    "       pattern first matches in the text and the replacement the mask\n"
    "       yields, and asks again until an empty pattern or the end of input.\n"
    "\n"
    "       varnektest --help      writes this text\n"
    "       varnektest --version   writes the version\n"
    "       Other arguments are ignored.  More: man varnektest\n";
const char *const kVersion = VARNEK_VERSION;

const char *compile_failure_message(int16_t status) { return lookup(kCompileFailures, status); }
const char *syntax_error_text(int16_t status) {
  // Null for a status outside the list lets the caller choose its own fallback wording.
  for (const int16_t syntax : kSyntaxErrors)
    if (syntax == status) return pat_status_message(PAT_FOR_COMPILE, status);
  return nullptr;
}
const char *filter_replace_message(int16_t status) {
  const TwoPrograms *row = find_row(kReplaceFailures, status);
  return row != nullptr ? row->filter : nullptr;
}
const char *tester_replace_message(int16_t status) {
  const TwoPrograms *row = find_row(kReplaceFailures, status);
  return row != nullptr ? row->tester : nullptr;
}
// Null comes back in two cases: the status has no row, or it is PAT_NOMATCH, whose row holds no
// filter text because a line without a match is nothing to report.
const char *filter_search_message(int16_t status) {
  const TwoPrograms *row = find_row(kSearchFailures, status);
  return row != nullptr ? row->filter : nullptr;
}
const char *tester_search_message(int16_t status) {
  // PAT_OK has no row, so without this test the fallback below would report a successful search as
  // heap corruption.
  if (status == PAT_OK) return nullptr;
  const TwoPrograms *row = find_row(kSearchFailures, status);
  // Index 2 is the PAT_ECORRUPT row, counted by hand: a row inserted above it would change the
  // fallback text.
  return (row != nullptr ? *row : kSearchFailures[2]).tester;
}

void diag_use_stdout(Writer *out) { standard_output = out; }

unsigned long serious_messages() { return serious_count; }

void write_message(Writer &stream, const char *text) {
  // The 9 is the length of the prefix with its colon and space. Only texts that pass through here
  // are counted, so a message written piece by piece with puts is not.
  if (std::strncmp(text, "SERIOUS: ", 9) == 0) ++serious_count;
  // Streams are compared by address: a second Writer on the same descriptor counts as another
  // stream, and is flushed at once, while the registered one keeps its text buffered.
  const bool other = &stream != standard_output;
  if (other && standard_output != nullptr) standard_output->flush();
  stream.puts(text);
  stream.put('\n');
  if (other) stream.flush();
}

uint32_t heap_in_use() {
  // The count is read only from a heap that passes the check. The 0 returned otherwise looks the
  // same as an empty heap; only the message tells them apart.
  if (!heap_intact()) {
    write_standard_output("SERIOUS: heap tested as corrupt.");
    return 0;
  }
  return static_cast<uint32_t>(heap_bytes_in_use());
}

void report_compile_failure(Writer &stream, int16_t status, const char *pattern, const char *errpos) {
  if (const char *text = compile_failure_message(status)) {
    write_message(stream, text);
    return;
  }
  const char *shown = pattern != nullptr ? pattern : "";
  const size_t len = std::strlen(shown);
  // A position outside the pattern cannot be trusted to point anywhere: the caret goes first.
  size_t before = 0;
  // One past the last character is allowed, since an error may lie at the pattern's end.
  if (errpos != nullptr && pattern != nullptr && errpos >= pattern && errpos <= pattern + len)
    before = static_cast<size_t>(errpos - pattern);
  const bool other = &stream != standard_output;
  if (other && standard_output != nullptr) standard_output->flush();
  stream.puts("=> ");
  stream.write(shown, len);
  stream.puts("\n |-");
  // Both line prefixes are three characters wide, so one dash per byte puts the caret under the
  // error. For a[b with errpos at offset 1, the second line is " |--^", its caret below the
  // bracket.
  for (size_t i = 0; i < before; ++i) stream.put('-');
  stream.puts("^\nERROR: ");
  const char *text = syntax_error_text(status);
  stream.puts(text != nullptr ? text : "unknown pattern error");
  stream.put('\n');
  if (other) stream.flush();
}

void report_notes(Writer &stream, const char *pattern, const char *mask) {
  PatNote notes[PAT_NOTES_MAX];
  size_t count = 0;
  // With no notes, or on a failure, it returns before any flush, so neither stream is touched.
  if (pat_notes(pattern, mask, notes, PAT_NOTES_MAX, &count) != PAT_OK || count == 0) return;
  const bool other = &stream != standard_output;
  if (other && standard_output != nullptr) standard_output->flush();
  for (size_t i = 0; i < count && i < PAT_NOTES_MAX; ++i) {
    stream.puts("NOTE: ");
    stream.puts(notes[i].text);
    stream.put('\n');
  }
  if (other) stream.flush();
}

void report_file_failure(Writer &stream, const char *what, const char *file, const char *reason) {
  // For example, "Cannot open", "a.txt" and "denied" give "SERIOUS: Cannot open a.txt: denied."; a
  // null reason drops the colon and what follows. The prefix makes write_message count it.
  std::string text = std::string("SERIOUS: ") + what + " " + file;
  if (reason != nullptr) text += std::string(": ") + reason;
  text += '.';
  write_message(stream, text.c_str());
}

void report_unknown_option(Writer &stream, const char *option) {
  const std::string text = std::string("ERROR: Unknown option ") + option + "; trovex --help lists the options.";
  write_message(stream, text.c_str());
}

void release_pattern(Writer &stream, PatNode **pattern) {
  if (pat_free(pattern) == PAT_ECORRUPT) write_message(stream, "SERIOUS: Corrupt pattern!");
}

void report_leak(Writer &stream, uint32_t before, uint32_t after) {
  if (before == after) return;
  // The subtraction wraps and the cast restores the sign: 100 before and 40 after give 4294967236,
  // shown as -60. The longest text takes 45 bytes with its NUL, within the 64.
  const auto diff = static_cast<int32_t>(after - before);
  char text[64];
  std::snprintf(text, sizeof text, "SERIOUS: memory leakage (%" PRId32 " bytes).", diff);
  write_message(stream, text);
}

int answer_help_or_version(int argc, const char *const argv[], const char *name, const char *help, int out,
                           int err) {
  // Only a lone argument is examined, so --help followed by another argument stays usable as a
  // pattern. The -1 tells the caller to carry on; 0 and 1 report whether the text was written.
  if (argc != 2) return -1;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  if (!version && std::strcmp(argv[1], "--help") != 0) return -1;
  Writer stream(out, 4096);
  if (version) {
    stream.puts(name);
    stream.puts(" (VARNEK) ");
    stream.puts(kVersion);
    stream.put('\n');
  } else {
    stream.puts(help);
  }
  // A failure is remembered by the Writer, so this one result also covers every puts above.
  if (stream.flush()) return 0;
  Writer errors(err, 0);
  write_message(errors, kFailedWriting);
  return 1;
}
