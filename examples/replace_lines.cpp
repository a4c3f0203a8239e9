// The C++ interface: every match in each line replaced, as trovex does.
//   replace_lines PATTERN MASK LINE...   prints each LINE with its matches replaced
#include <varnek.hpp>

#include <iostream>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: replace_lines PATTERN MASK LINE...\n";
    return 2;
  }
  try {
    const varnek::Pattern pattern(argv[1]);
    for (int i = 3; i < argc; ++i) std::cout << pattern.replace_all(argv[i], argv[2]) << '\n';

    // One match, with its captures as views into the text.
    const std::string sample = "width=80";
    if (auto m = varnek::Pattern("([a-z]+)=([0-9]+)").search(sample))
      std::cout << "key " << m->group(1) << ", value " << m->group(2) << '\n';
  } catch (const varnek::Error &e) {
    std::cerr << "replace_lines: " << e.what() << '\n';
    return 2;
  }
}
