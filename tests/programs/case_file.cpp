/*
 * Turns the text of a case into a Case, line by line. parse_case cuts out each line and parse_line
 * splits it at the first space into a key and the rest, passing file keys on to parse_file_line.
 * Stream and file keys append, so several lines build up one value, while paths, limit, exit and
 * signal overwrite, so the last line wins. Parsing stops at the first line refused, leaving the
 * Case partly filled. A path that clashes with stream lines is looked for only after the last
 * line, so the keys may come in any order.
 */
#include "case_file.h"

#include <cstdlib>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// \\ \n \r \t \0 \xHH; any other escape is a typo in the case.
bool unescape(const std::string &text, std::string *out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      // One NUL and no octal: \012 gives NUL, then the characters 1 and 2.
      case '0': *out += '\0'; break;
      case 'x': {
        // Exactly two digits are taken: \x41 is 4 * 16 + 1 = 65, and \x4 at the end of the text is
        // refused, as a digit past the end counts as -1.
        int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool parse_number(const std::string &text, long *n) {
  if (text.empty()) return false;
  char *end = nullptr;
  *n = std::strtol(text.c_str(), &end, 10);
  // The whole text must be the number, so 12a is refused, as is -1.
  return *end == '\0' && *n >= 0;
}

// The stream a key of the in/out/err family writes into.
std::string *stream_of(const std::string &base, Case *c) {
  if (base == "in") return &c->in;
  if (base == "out") return &c->out;
  if (base == "err") return &c->err;
  return nullptr;
}

// The piece a file key adds to the named file, created empty at its first key.
std::string *file_of(std::vector<std::pair<std::string, std::string>> *files, const std::string &name) {
  // The pointer returned points into the vector and holds only until the next emplace_back; the
  // caller appends through it at once.
  for (auto &f : *files)
    if (f.first == name) return &f.second;
  files->emplace_back(name, "");
  return &files->back().second;
}

// file NAME TEXT, file| NAME TEXT and the same with file-after: NAME holds
// no blank, no slash, and is not a dot or two.
bool parse_file_line(const std::string &key, const std::string &rest, Case *c) {
  // key is never empty here: parse_line sends only keys that begin with "file".
  const bool raw = key.back() == '|';
  const std::string base = raw ? key.substr(0, key.size() - 1) : key;
  if (base != "file" && base != "file-after") return false;
  const size_t gap = rest.find(' ');
  const std::string name = rest.substr(0, gap);
  // A name alone gives an empty file with file, and a single newline with file|.
  const std::string text = gap == std::string::npos ? "" : rest.substr(gap + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::string bytes;
  if (raw) bytes = text + "\n";
  else if (!unescape(text, &bytes)) return false;
  *file_of(base == "file" ? &c->files : &c->files_after, name) += bytes;
  c->folder = true;
  return true;
}

// Only the first space separates, so further blanks belong to the value; "arg" alone adds an empty
// argument.
bool parse_line(const std::string &line, Case *c) {
  const size_t space = line.find(' ');
  const std::string key = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (key.compare(0, 4, "file") == 0) return parse_file_line(key, rest, c);
  if (key == "arg") {
    c->args.push_back(rest);
    return true;
  }
  if (key == "argx") {
    std::string arg;
    // Arguments reach the program as C strings, which a NUL would cut short.
    if (!unescape(rest, &arg) || arg.find('\0') != std::string::npos) return false;
    c->args.push_back(arg);
    return true;
  }
  if (key == "in-path") return !(c->in_path = rest).empty();
  if (key == "out-path") return !(c->out_path = rest).empty();
  long n = 0;
  if (key == "out-limit") return parse_number(rest, &n) && (c->out_limit = n, true);
  // The comma makes the assignment yield true, so exit 0 is accepted; the field is set only once
  // the range has been checked.
  if (key == "exit") return parse_number(rest, &n) && n < 256 && (c->exit_status = static_cast<int>(n), true);
  if (key == "signal") return parse_number(rest, &n) && n > 0 && n < 65 && (c->signal = static_cast<int>(n), true);
  if (!key.empty() && key.back() == '|') {
    std::string *stream = stream_of(key.substr(0, key.size() - 1), c);
    if (stream == nullptr) return false;
    *stream += rest;
    *stream += '\n';
    return true;
  }
  const bool repeat = key.size() > 7 && key.compare(key.size() - 7, 7, "-repeat") == 0;
  std::string *stream = stream_of(repeat ? key.substr(0, key.size() - 7) : key, c);
  if (stream == nullptr) return false;
  std::string text = rest;
  // "out-repeat 3 ab" gives n = 3 and text "ab", so ababab is added; a count of 0 adds nothing.
  if (repeat) {
    const size_t gap = rest.find(' ');
    if (gap == std::string::npos || !parse_number(rest.substr(0, gap), &n)) return false;
    text = rest.substr(gap + 1);
  }
  std::string bytes;
  if (!unescape(text, &bytes)) return false;
  if (!repeat) n = 1;
  for (long i = 0; i < n; ++i) *stream += bytes;
  return true;
}

}  // namespace

bool parse_case(const std::string &text, Case *c, std::string *why) {
  size_t at = 0;
  // Blank and comment lines are counted too, so the number in *why is the line's place in the
  // file.
  for (int number = 1; at < text.size(); ++number) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (!parse_line(line, c)) {
      *why = "line " + std::to_string(number) + ": " + line;
      return false;
    }
  }
  if (!c->in_path.empty() && !c->in.empty()) {
    *why = "in-path and in lines together";
    return false;
  }
  if (!c->out_path.empty() && !c->out.empty()) {
    *why = "out-path and out lines together";
    return false;
  }
  return true;
}
