/* The programs' diagnostics: the heap measure, the compile-failure report
 * with its caret line, the release and leak reports, and every message table
 * of trovex and varnektest beside the status codes they answer.
 *
 * Each report goes to the message stream its caller passes: standard error in
 * trovex, standard output in varnektest. Only heap_in_use writes to standard
 * output whoever calls it, through the writer named by diag_use_stdout. */
#ifndef VARNEK_DIAG_H
#define VARNEK_DIAG_H

#include "console/writer.h"
#include "varnek.h"

#include <cstdint>

// The standard-output writer of the running program (null: none yet; then
// heap_in_use writes straight to descriptor 1). Messages on any other stream
// flush it first, so that a terminal shows everything in the order written.
void diag_use_stdout(Writer *out);

// Writes `text` and a newline to `stream` as one message; a stream other than
// standard output is flushed after it.
void write_message(Writer &stream, const char *text);

// How many "SERIOUS: " messages have been written so far, by diag or through
// write_message; a program compares two readings to learn whether a run had one.
unsigned long serious_messages();

// Bytes in heap blocks in use; 0, after "SERIOUS: heap tested as corrupt." on
// standard output, when the heap is damaged.
uint32_t heap_in_use();

// For a non-zero status of pat_compile: the one-line message, or the caret
// report under `errpos` (a position within `pattern`, its end included).
void report_compile_failure(Writer &stream, int16_t status, const char *pattern, const char *errpos);

// The library's notes on habits from sed and perl that `pattern` and `mask`
// follow (pat_notes), one line "NOTE: <text>" each; nothing for a pattern that
// does not compile.
void report_notes(Writer &stream, const char *pattern, const char *mask);

// "SERIOUS: <what> <file>: <reason>." (without the reason when it is null),
// as "SERIOUS: Failed reading notes.txt: No such file or directory."
void report_file_failure(Writer &stream, const char *what, const char *file, const char *reason);

// "ERROR: Unknown option <option>; trovex --help lists the options."
void report_unknown_option(Writer &stream, const char *option);

// pat_free(pattern), which leaves *pattern null; "SERIOUS: Corrupt pattern!"
// when it answers PAT_ECORRUPT.
void release_pattern(Writer &stream, PatNode **pattern);

// "SERIOUS: memory leakage (N bytes)." with N = after - before, signed, when they differ.
void report_leak(Writer &stream, uint32_t before, uint32_t after);

/* ---- message tables: each answers null for a status it has no text for ---- */

const char *compile_failure_message(int16_t status);  // the one-line messages
const char *syntax_error_text(int16_t status);        // after "ERROR: " in the caret report

const char *filter_replace_message(int16_t status);   // trovex, after pat_replace
const char *filter_search_message(int16_t status);    // trovex, after pat_search
const char *tester_search_message(int16_t status);    // varnektest, after pat_search (not PAT_OK)
const char *tester_replace_message(int16_t status);   // varnektest, after pat_replace (not PAT_OK)

extern const char *const kFailedWriting;  // "SERIOUS: Failed writing standard output."
extern const char *const kFailedReading;  // "SERIOUS: Failed reading standard input."
extern const char *const kFilterUsage;    // trovex's five-line usage text, newlines included
extern const char *const kFilterHelp;     // trovex --help: the usage text, then the two requests
extern const char *const kTesterHelp;     // varnektest --help
extern const char *const kVersion;        // the project's version, as the build names it

// A program's answer to --help or --version given as its only argument, on
// descriptor `out`, before it reads anything or measures the heap: `help`, or
// the line "<name> (VARNEK) <version>". Returns the exit status once it has
// answered (1 after "SERIOUS: Failed writing standard output." on `err`), or
// -1 when the arguments ask for neither.
int answer_help_or_version(int argc, const char *const argv[], const char *name, const char *help, int out,
                           int err);

#endif
