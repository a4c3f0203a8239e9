// Times one failing search of each pattern of patterns.tsv at its three text
// sizes and prints, per pattern, the seconds and the growth exponent
// log(t3 / t1) / log(n3 / n1): 1 is linear, 2 quadratic.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "varnek.h"

namespace {

std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

// Seconds per search, repeated until the clock has something to measure.
double seconds_per_search(const PatNode *root, const std::string &text) {
  using clock = std::chrono::steady_clock;
  long runs = 0;
  const auto start = clock::now();
  double spent = 0;
  do {
    PatMatch m;
    if (pat_search_len(root, text.data(), text.size(), 1, &m) != PAT_NOMATCH) return -1;
    ++runs;
    spent = std::chrono::duration<double>(clock::now() - start).count();
  } while (spent < 0.2);
  return spent / static_cast<double>(runs);
}

}  // namespace

int main(int argc, char **argv) {
  std::ifstream table(argc > 1 ? argv[1] : "bench/patho/patterns.tsv");
  if (!table) {
    std::fprintf(stderr, "usage: patho [patterns.tsv]\n");
    return 2;
  }
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = split_tabs(line);
    if (f.size() != 8) {
      std::fprintf(stderr, "bad row: %s\n", line.c_str());
      return 2;
    }
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    if (pat_compile(f[1].c_str(), &root, &errpos) != PAT_OK) {
      std::fprintf(stderr, "does not compile: %s\n", f[1].c_str());
      return 2;
    }
    double t[3];
    long n[3];
    for (int i = 0; i < 3; ++i) {
      n[i] = std::stol(f[5 + i]);
      std::string text;
      for (long k = 0; k < n[i]; ++k) text += f[3];
      text += f[4];
      t[i] = seconds_per_search(root, text);
    }
    pat_free(&root);
    const double growth = std::log(t[2] / t[0]) / std::log(static_cast<double>(n[2]) / static_cast<double>(n[0]));
    std::printf("%s\t%ld %ld %ld\t%.3g %.3g %.3g\t%.2f\n", f[0].c_str(), n[0], n[1], n[2], t[0], t[1], t[2], growth);
  }
  return 0;
}
