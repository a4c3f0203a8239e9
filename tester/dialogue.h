/* varnektest's dialogue: each cycle asks for a pattern, a mask and a text,
 * shows where the pattern first matches and the replacement the mask yields,
 * and checks the heap around its work; an empty pattern ends it. */
#ifndef VARNEK_DIALOGUE_H
#define VARNEK_DIALOGUE_H

#include "console/writer.h"
#include "varnek.h"

// The whole dialogue, read from in_fd and written to out_fd; err_fd only
// hears of a failed write on out_fd. Returns the exit status: 1 when a
// SERIOUS message was written (a failed write included), else 0. With
// console_cr, in_fd is a console that ends each line typed with CR LF, and
// the one CR before each newline is not part of the answer.
int run_dialogue(int in_fd, int out_fd, int err_fd, bool console_cr = false);

// A cycle's work on a compiled pattern: search `text`, show the result, and
// after a match build and show the replacement, unless `mask` is empty.
void try_pattern(Writer &out, const PatNode *pattern, const char *text, const char *mask);

// The text, a marker line under group 0 of `match` (which lies in `text`),
// and "Found match.".
void show_match(Writer &out, const char *text, const PatMatch &match);

// The line for a status of pat_replace; `replacement` is read on PAT_OK only.
void show_replacement(Writer &out, int16_t status, const char *replacement);

#endif
