/*
 * Sorts the command line in one pass: pattern and mask by position, then options by their text,
 * and the rest as files. The results point into argv, which must outlive them.
 */
#include "arguments.h"

#include <cstring>

namespace {

bool starts_with(const char *arg, const char *prefix) { return std::strncmp(arg, prefix, std::strlen(prefix)) == 0; }

// One option; false when it is none of trovex's.
bool read_option(const char *arg, FilterArguments *args) {
  if (std::strcmp(arg, "--first") == 0) {
    args->first = true;
  } else if (std::strcmp(arg, "--matching") == 0) {
    args->matching = true;
  } else if (std::strcmp(arg, "--no-notes") == 0) {
    args->notes = false;
  } else if (std::strcmp(arg, "--in-place") == 0 || starts_with(arg, "--in-place=")) {
    args->in_place = true;
    // "--in-place" has 10 characters, so arg[10] is '=' or the terminator; "--in-place=.bak" gives
    // ".bak".
    args->suffix = arg[10] == '=' ? arg + 11 : nullptr;
  } else if (starts_with(arg, "-i")) {
    // As sed's -i: the suffix, if any, is joined to the option.
    args->in_place = true;
    args->suffix = arg + 2;
  } else {
    return false;
  }
  // An empty suffix, from "-i" or "--in-place=", becomes null, the same as none given.
  if (args->suffix != nullptr && *args->suffix == '\0') args->suffix = nullptr;
  return true;
}

}  // namespace

ArgumentsRead read_arguments(int argc, const char *const argv[], FilterArguments *args, const char **bad) {
  if (argc < 3) return ArgumentsRead::usage;
  args->pattern = argv[1];
  args->mask = argv[2];
  bool options = true;
  for (int i = 3; i < argc; ++i) {
    const char *arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      // Only the first "--" is dropped; a second one is taken as a file.
      options = false;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      if (!read_option(arg, args)) {
        *bad = arg;
        return ArgumentsRead::unknown_option;
      }
    } else {
      args->files.push_back(arg);
    }
  }
  return ArgumentsRead::ok;
}
