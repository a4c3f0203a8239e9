// The editor through libedit's native interface. Its readline emulation is
// left alone: that one reads ~/.editrc when it starts, and the programs read
// no file of the user's. For the same reason el_source is never called.
//
// Answers are bytes, whatever the locale: libedit's own reading decodes them
// as characters of the locale and drops every byte that does not decode
// (each byte from 0x80 on, in the C locale). So the editor reads byte by
// byte and keeps each byte as the character of the same number, in the line
// and in the history alike, which the wide interface allows; a byte that the
// locale cannot print is shown by its number while the line is edited.
#include "line_editor.h"

#include <histedit.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kQuestions = 3;
constexpr int kHistorySize = 500;

// A stream of its own over a copy of fd, so that closing it leaves fd open.
std::FILE *open_copy(int fd, const char *mode) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  std::FILE *stream = ::fdopen(copy, mode);
  if (stream == nullptr) ::close(copy);
  return stream;
}

void close_stream(std::FILE *stream) {
  if (stream != nullptr) std::fclose(stream);
}

}  // namespace

struct LineEditor::State {
  std::FILE *in = nullptr, *out = nullptr, *err = nullptr;
  EditLine *el = nullptr;
  HistoryW *history[kQuestions] = {};
  const char *prompt = "";

  // libedit asks for the prompt at every redraw, not only once per line.
  static char *prompt_of(EditLine *el) { return const_cast<char *>(of(el).prompt); }

  // One byte as one character; 1, 0 at the end of input, -1 on a failure.
  // A signal that libedit handles (a resize, a stop and go on) interrupts a
  // read without ending the line.
  static int read_byte(EditLine *el, wchar_t *c) {
    unsigned char byte;
    for (;;) {
      const ssize_t got = ::read(::fileno(of(el).in), &byte, 1);
      if (got == 1) {
        *c = static_cast<wchar_t>(byte);
        return 1;
      }
      if (got == 0) {
        *c = L'\0';
        return 0;
      }
      if (errno != EINTR) return -1;
    }
  }

  static State &of(EditLine *el) {
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return *static_cast<State *>(data);
  }

  ~State() {
    if (el != nullptr) el_end(el);  // puts the terminal back as it found it
    for (HistoryW *h : history)
      if (h != nullptr) history_wend(h);
    close_stream(in);
    close_stream(out);
    close_stream(err);
  }
};

bool LineEditor::built_in() { return true; }

LineEditor::LineEditor(int in_fd, int out_fd, int err_fd) {
  if (!::isatty(in_fd) || !::isatty(out_fd)) return;
  auto *s = new State;
  s->in = open_copy(in_fd, "r");
  s->out = open_copy(out_fd, "w");
  s->err = open_copy(err_fd, "w");
  bool ready = s->in != nullptr && s->out != nullptr && s->err != nullptr;
  if (ready) s->el = el_init("varnektest", s->in, s->out, s->err);
  ready = ready && s->el != nullptr;
  HistEventW event;
  for (HistoryW *&h : s->history) {
    if (ready) h = history_winit();
    ready = ready && h != nullptr && history_w(h, &event, H_SETSIZE, kHistorySize) == 0 &&
            history_w(h, &event, H_SETUNIQUE, 1) == 0;
  }
  // The bindings are libedit's own emacs ones, whatever any rc file says.
  ready = ready && el_set(s->el, EL_EDITOR, "emacs") == 0 && el_set(s->el, EL_SIGNAL, 1) == 0 &&
          el_set(s->el, EL_CLIENTDATA, static_cast<void *>(s)) == 0 &&
          el_set(s->el, EL_PROMPT, &State::prompt_of) == 0 &&
          el_set(s->el, EL_GETCFN, &State::read_byte) == 0;
  // libedit inserts only the bytes from 0x80 on that the locale can print
  // and rings the bell at the others: in the C locale, at all of them. Each
  // is inserted here instead; the Meta bindings they had go, which costs
  // little, as terminals send Meta as ESC before the key.
  for (wchar_t byte = 0x80; ready && byte <= 0xFF; ++byte) {
    const wchar_t key[] = {byte, L'\0'};
    ready = el_wset(s->el, EL_BIND, key, L"ed-insert", static_cast<const wchar_t *>(nullptr)) == 0;
  }
  if (!ready) {
    delete s;  // the plain reading is still there
    return;
  }
  state_ = s;
}

LineEditor::~LineEditor() { delete state_; }

ReadStatus LineEditor::read(Question question, const char *prompt, std::string *answer) {
  answer->clear();
  State &s = *state_;
  HistoryW *h = s.history[static_cast<int>(question)];
  s.prompt = prompt;
  el_wset(s.el, EL_HIST, history_w, h);
  // libedit shows the prompt and only then takes the terminal out of its
  // line mode, so that keys typed on seeing the prompt could still meet the
  // terminal's own editing and echo. Taken out first, it is ready whenever
  // the prompt shows; el_wgets puts it back after the line.
  el_set(s.el, EL_PREP_TERM, 1);
  int count = 0;
  const wchar_t *line = el_wgets(s.el, &count);
  std::fflush(s.out);
  if (line == nullptr || count <= 0) return count < 0 ? ReadStatus::failed : ReadStatus::end;
  // Every character came from one byte, so each converts back exactly.
  std::wstring kept;
  for (int i = 0; i < count && line[i] != L'\0' && line[i] != L'\n'; ++i) {
    answer->push_back(static_cast<char>(static_cast<unsigned char>(line[i])));
    kept.push_back(line[i]);
  }
  if (!kept.empty()) {
    HistEventW event;
    history_w(h, &event, H_ENTER, kept.c_str());
  }
  return ReadStatus::line;
}
