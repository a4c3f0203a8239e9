/* trovex's command line: PATTERN MASK [OPTION...] [FILE...]. The first two
 * arguments are always the pattern and the mask, whatever they look like,
 * so that every call that worked before means what it meant. */
#ifndef VARNEK_FILTER_ARGUMENTS_H
#define VARNEK_FILTER_ARGUMENTS_H

#include <vector>

struct FilterArguments {
  const char *pattern = nullptr;
  const char *mask = nullptr;
  bool first = false;             // --first: at most one match replaced in each line
  bool matching = false;          // --matching: only the lines with a match replaced are written
  bool notes = true;              // --no-notes clears it
  bool in_place = false;          // -i, --in-place: each file rewritten with its own output
  const char *suffix = nullptr;   // -iSUFFIX, --in-place=SUFFIX: the original kept as FILE plus SUFFIX
  std::vector<const char *> files;  // in their order, "-" for standard input; none: standard input
};

enum class ArgumentsRead {
  ok,
  usage,           // fewer than two arguments: the usage text
  unknown_option,  // *bad is the option
};

// Options and files may come in any order after the mask; "--" ends the
// options, and "-" alone is a file (standard input).
ArgumentsRead read_arguments(int argc, const char *const argv[], FilterArguments *args, const char **bad);

#endif
