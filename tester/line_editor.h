/* Answers typed at a terminal, read with line editing (arrows, backspace
 * anywhere in the line) and a history of the earlier answers to the same
 * question within the run.
 *
 * The editor is on only when both streams are terminals and the build has
 * libedit; otherwise the dialogue reads plain lines, so that piped answers
 * give the same bytes whichever way it was built. No rc file and no history
 * file is ever read; the terminal's type comes from TERM, as it must. */
#ifndef VARNEK_LINE_EDITOR_H
#define VARNEK_LINE_EDITOR_H

#include "console/line_reader.h"

#include <string>

enum class Question { pattern, mask, text };

class LineEditor {
 public:
  // Whether this build can edit lines at all.
  static bool built_in();

  // Stays off unless in_fd and out_fd are both terminals; err_fd hears only
  // the editor's own complaints about the terminal (an unknown TERM).
  LineEditor(int in_fd, int out_fd, int err_fd);
  ~LineEditor();
  LineEditor(const LineEditor &) = delete;
  LineEditor &operator=(const LineEditor &) = delete;

  bool on() const { return state_ != nullptr; }

  // Shows `prompt`, which holds no newline, and lets the answer be edited;
  // the editor has ended the line on the screen when a line is returned.
  // *answer stops at a NUL, like a plain line's, and a non-empty one joins
  // the history of `question`. Only when on().
  ReadStatus read(Question question, const char *prompt, std::string *answer);

 private:
  struct State;
  State *state_ = nullptr;
};

#endif
