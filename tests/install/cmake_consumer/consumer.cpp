// Built against an installed VARNEK through find_package(varnek).
#include <varnek.hpp>

#include <iostream>

int main() {
  const varnek::Pattern p("([A-Za-z]+) ([A-Za-z]+)");
  std::cout << p.replace_all("Ada Lovelace", "\\2, \\1") << '\n';
}
