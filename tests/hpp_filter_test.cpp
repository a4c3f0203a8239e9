// replace_all of the C++ face against trovex's own filter_line, row by row:
// both must write the same bytes for every line (the filter adds a newline).
#include "filter/filter_line.h"
#include "pattern/varnek.hpp"

#include "console/writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// What filter_line writes for `line`, read back from a temporary file.
std::string filtered(const varnek::Pattern &p, const std::string &mask, const std::string &line) {
  FILE *out_file = std::tmpfile();
  FILE *err_file = std::tmpfile();
  {
    Writer out(fileno(out_file));
    Writer err(fileno(err_file));
    EXPECT_TRUE(filter_line(p.get(), mask.c_str(), line.data(), line.size(), out, err));
  }
  std::string text;
  std::rewind(out_file);
  for (int c; (c = std::fgetc(out_file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out_file);
  std::fclose(err_file);
  return text;
}

TEST(HppFilter, ReplaceAllWritesWhatTheFilterWrites) {
  const char *patterns[] = {"x*", "a", "^a", "a*", "(a|b)c", "b*$", "[^a]", "\\<A", "^", "a|^b"};
  const std::string masks[] = {"-", "<\\0>", "[\\x00]"};
  const std::string lines[] = {"", "a", "aaa", "bac", "a\0a"s, "\0"s, "ba\0\0bc"s, "\xe9" "aA", "baac"};
  for (const char *pattern : patterns) {
    const varnek::Pattern p(pattern);
    for (const auto &mask : masks) {
      for (const auto &line : lines) {
        SCOPED_TRACE(std::string(pattern) + "  " + mask + "  " + line);
        EXPECT_EQ(p.replace_all(line, mask) + "\n", filtered(p, mask, line));
      }
    }
  }
}

}  // namespace
