#include "dialogue.h"

#include "console/line_reader.h"
#include "diag/diag.h"
#include "line_editor.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void repeat(Writer &out, char c, size_t count) {
  while (count-- > 0) out.put(c);
}

struct Console {
  LineReader in;
  Writer out;
  LineEditor editor;
  bool read_failed = false;
  bool console_cr = false;  // each line read ends in a CR the console added
  ReadStatus edit_over = ReadStatus::line;  // how the editor's input ended

  // Tied, so that each prompt shows before its answer is awaited.
  Console(int in_fd, int out_fd, int err_fd) : in(in_fd), out(out_fd), editor(in_fd, out_fd, err_fd) {
    in.tie(&out);
  }
};

void note_failed_read(Console &c, ReadStatus status) {
  if (status == ReadStatus::failed && !c.read_failed) {
    c.read_failed = true;
    write_message(c.out, kFailedReading);
  }
}

// At a terminal with the editor: it shows the prompt and the answer as typed
// and edited, so nothing is written back. Once the input is over, as with
// plain lines, the prompt shows with an empty answer and nothing is read.
std::string ask_edited(Console &c, Question question, const char *prompt) {
  std::string answer;
  if (c.edit_over == ReadStatus::line) {
    if (!c.out.flush()) return {};
    c.edit_over = c.editor.read(question, prompt, &answer);
    if (c.edit_over == ReadStatus::line) return answer;
  } else {
    c.out.puts(prompt);
  }
  c.out.put('\n');
  note_failed_read(c, c.edit_over);
  return {};
}

// One question: the prompt, the answer and, for a plain line, its echo. The
// answer is a string, so a NUL ends it; once the input is over every answer
// is empty. Nothing more is read once the output is lost.
std::string ask(Console &c, Question question, const char *prompt) {
  if (c.editor.on()) return ask_edited(c, question, prompt);
  if (!c.out.puts(prompt)) return {};
  const char *line = nullptr;
  size_t len = 0;
  std::string answer;
  const ReadStatus status = c.in.next(&line, &len);
  if (status == ReadStatus::line && c.console_cr && len > 0 && line[len - 1] == '\r') --len;
  if (status == ReadStatus::line) answer.assign(line, strnlen(line, len));
  c.out.write(answer.data(), answer.size());
  c.out.put('\n');
  note_failed_read(c, status);
  return answer;
}

// One cycle; false once the dialogue is over (an empty pattern, or output lost).
bool run_cycle(Console &c) {
  // The blank line before the cycle is the dialogue's; a prompt is one line,
  // as the editor needs it to be.
  c.out.put('\n');
  const std::string pattern = ask(c, Question::pattern, "regexpr ? > ");
  const std::string mask = ask(c, Question::mask, "repmask ? > ");
  // Before the text is asked for, as trovex gives them before it reads.
  if (!c.out.failed()) report_notes(c.out, pattern.c_str(), mask.c_str());
  const std::string text = ask(c, Question::text, "text ?    > ");
  if (c.out.failed()) return false;

  const uint32_t before = heap_in_use();
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  const int16_t status = pat_compile(pattern.c_str(), &root, &errpos);
  if (status != PAT_OK)
    report_compile_failure(c.out, status, pattern.c_str(), errpos);
  else
    try_pattern(c.out, root, text.c_str(), mask.c_str());
  release_pattern(c.out, &root);
  report_leak(c.out, before, heap_in_use());
  return !pattern.empty() && !c.out.failed();
}

}  // namespace

void show_match(Writer &out, const char *text, const PatMatch &match) {
  out.puts(text);
  out.put('\n');
  const auto length = static_cast<size_t>(match.end[0] - match.start[0]);
  repeat(out, ' ', static_cast<size_t>(match.start[0] - text));  // one per byte, whatever the byte
  out.put('^');
  if (length >= 2) {
    repeat(out, '-', length - 2);
    out.put('^');
  }
  out.put('\n');
  write_message(out, "Found match.");
}

void show_replacement(Writer &out, int16_t status, const char *replacement) {
  if (status == PAT_OK) {
    out.puts("replacement: ===>");
    out.puts(replacement);  // a NUL in the text ends what is shown
    out.puts("<===\n");
  } else if (const char *message = tester_replace_message(status)) {
    write_message(out, message);
  } else {
    // Only reachable when a caller has changed the options; say so rather than nothing.
    char numbered[64];
    std::snprintf(numbered, sizeof numbered, "ERROR: Replacement failed (status %d).", status);
    write_message(out, numbered);
  }
}

void try_pattern(Writer &out, const PatNode *pattern, const char *text, const char *mask) {
  PatMatch match;
  const int16_t found = pat_search(pattern, text, 1, &match);
  if (found != PAT_OK) {
    write_message(out, tester_search_message(found));
    return;
  }
  show_match(out, text, match);
  if (mask != nullptr && *mask == '\0') return;  // no replacement step
  char *replacement = nullptr;
  const int16_t built = pat_replace(mask, match, &replacement);
  show_replacement(out, built, replacement);
  if (built == PAT_OK) heap_free(replacement);
}

int run_dialogue(int in_fd, int out_fd, int err_fd, bool console_cr) {
  const unsigned long serious_before = serious_messages();
  Console c(in_fd, out_fd, err_fd);
  c.console_cr = console_cr;
  diag_use_stdout(&c.out);
  c.out.puts("\nVARNEK TESTING: enter an empty regexp to terminate...\n");
  while (run_cycle(c)) {
  }
  c.out.flush();
  diag_use_stdout(nullptr);
  if (c.out.failed()) {
    Writer err(err_fd, 0);
    write_message(err, kFailedWriting);
  }
  return serious_messages() != serious_before ? 1 : 0;
}
