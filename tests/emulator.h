// A program of this build started by a test itself, as CTest starts the
// test programs: through a cross build's emulator, whose words the build
// passes as one string held apart by '|' (empty in a native build).
#ifndef VARNEK_TESTS_EMULATOR_H
#define VARNEK_TESTS_EMULATOR_H

#include <algorithm>
#include <string>
#include <vector>

namespace varnek_test {

inline std::vector<std::string> emulator_words(const std::string &held_apart) {
  std::vector<std::string> words;
  for (size_t from = 0; from < held_apart.size();) {
    const size_t bar = std::min(held_apart.find('|', from), held_apart.size());
    words.push_back(held_apart.substr(from, bar - from));
    from = bar + 1;
  }
  return words;
}

}  // namespace varnek_test

#endif
