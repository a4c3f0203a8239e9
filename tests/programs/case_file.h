// One end-to-end case as read from its file; the format is in README.md.
#ifndef VARNEK_CASE_FILE_H
#define VARNEK_CASE_FILE_H

#include <string>
#include <utility>
#include <vector>

struct Case {
  std::vector<std::string> args;
  std::string in;          // bytes written to standard input
  std::string in_path;     // or standard input opened from here
  std::string out, err;    // expected bytes
  std::string out_path;    // standard output opened here, not captured
  long out_limit = -1;     // close standard output after this many bytes; -1: never
  int exit_status = 0;
  int signal = 0;          // expected terminating signal; 0: a normal exit
  // Files made in a fresh folder, the program's working directory, before
  // the run; and what that folder must then hold, exactly, where any is
  // named after it.
  std::vector<std::pair<std::string, std::string>> files, files_after;
  bool folder = false;     // any file key: the run has a folder of its own
};

// Parses `text` into *c; false with *why naming the line at fault.
bool parse_case(const std::string &text, Case *c, std::string *why);

#endif
