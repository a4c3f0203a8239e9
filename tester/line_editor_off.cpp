// The build without libedit: the editor is never on, and the dialogue reads
// plain lines at a terminal too.
#include "line_editor.h"

struct LineEditor::State {};

bool LineEditor::built_in() { return false; }

LineEditor::LineEditor(int, int, int) {}

LineEditor::~LineEditor() = default;

ReadStatus LineEditor::read(Question, const char *, std::string *answer) {
  answer->clear();
  return ReadStatus::end;
}
