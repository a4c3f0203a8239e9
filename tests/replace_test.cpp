// The mask language on one fixed match: 'hELLo wOrld', group 1 'hELLo',
// group 2 'wOrld', group 3 unset, all flags on.
#include <string>

#include "tests/replace_support.h"

namespace {

using varnek_test::blanks;
using varnek_test::build;

using varnek_test::worked_example;

struct Row {
  std::string mask;
  int16_t alt;
  int16_t status;
  std::string text;
};

const Row kRows[] = {
    // Quoting and case.
    {"[\\0]", 0, PAT_OK, "[hELLo wOrld]"},
    {"\\+1\\-2", 0, PAT_OK, "HELLOworld"},
    {"\\=1", 0, PAT_OK, "Hello"},
    {"\\=0", 0, PAT_OK, "Hello world"},
    {"\\=(1,3)2", 0, PAT_OK, "Orl"},
    {"\\_1", 0, PAT_OK, blanks(5)},
    {"\\_(2,4)0|", 0, PAT_OK, blanks(3)},
    {"\\+\\1", 0, PAT_OK, "+hELLo"},
    {"\\+x", 0, PAT_OK, "+x"},
    {"a\\+", 0, PAT_OK, "a+"},
    {"\\12", 0, PAT_OK, "hELLo2"},

    // Slices.
    {"\\(1,3)0", 0, PAT_OK, "ELL"},
    {"\\(3)0", 0, PAT_OK, "L"},
    {"\\(3,)0", 0, PAT_OK, "Lo wOrld"},
    {"\\(,3)0", 0, PAT_OK, "hELL"},
    {"\\(,)0", 0, PAT_OK, "hELLo wOrld"},
    {"\\(5,2)0", 0, PAT_OK, "LLo "},
    {"\\(2,5)0", 0, PAT_OK, "LLo "},
    {"\\(10)0", 0, PAT_OK, "d"},
    {"\\(11)0", 0, PAT_OK, ""},
    {"\\(0004)2", 0, PAT_OK, "d"},
    {"\\(4,)1\\(9,)2", 0, PAT_OK, "o"},
    {"\\-(1,1)1", 0, PAT_OK, "e"},
    // A well-formed slice that no digit follows is text again.
    {"\\(2,3)x", 0, PAT_OK, "(2,3)x"},
    {"\\(2)", 0, PAT_OK, "(2)"},
    {"\\+(,1)!", 0, PAT_OK, "+(,1)!"},
    // Malformed slices, also where no digit follows.
    {"\\()0", 0, PAT_ERANGE, ""},
    {"\\(x)0", 0, PAT_ERANGE, ""},
    {"\\(2", 0, PAT_ERANGE, ""},
    {"\\(", 0, PAT_ERANGE, ""},
    {"\\(2x)0", 0, PAT_ERANGE, ""},
    {"\\(2,x)0", 0, PAT_ERANGE, ""},
    {"\\(2,3x)0", 0, PAT_ERANGE, ""},
    {"\\(,x)0", 0, PAT_ERANGE, ""},
    {"\\(,3", 0, PAT_ERANGE, ""},
    {"\\(2,", 0, PAT_ERANGE, ""},
    {"\\=(x)", 0, PAT_ERANGE, ""},

    // An unset group yields nothing, whatever is done to it.
    {"\\3", 0, PAT_OK, ""},
    {"<\\+3\\=(0)3\\_3>", 0, PAT_OK, "<>"},
    {"\\R[\\3]", 0, PAT_OK, blanks(9) + "[]"},

    // Other backslashes.
    {"\\\\", 0, PAT_OK, "\\"},
    {"\\B\\l\\q", 0, PAT_OK, "Blq"},
    {"\\\xE9\\\x80\\\xFF", 0, PAT_OK, "\xE9\x80\xFF"},
    {"\\b\\t\\r\\n", 0, PAT_OK, "\b\t\r\n"},
    {"\\", 0, PAT_EESCAPE, ""},
    {"abc\\", 0, PAT_EESCAPE, ""},

    // Hex escapes; the digits are examined only after the allocation.
    {"\\x41\\X4a", 0, PAT_OK, "AJ"},
    {"\\xfF\\x7e", 0, PAT_OK, "\xFF~"},
    {"\\x00", 0, PAT_OK, std::string(1, '\0')},
    {"a\\x00b", 0, PAT_OK, std::string("a\0b", 3)},
    {"\\R\\1\\x00!", 0, PAT_OK, blanks(4) + "hELLo" + std::string("\0!", 2)},
    {"\\x4g", 0, PAT_EHEX, ""},
    {"\\xg4", 0, PAT_EHEX, ""},
    {"\\x", 0, PAT_EHEX, ""},
    {"\\x4", 0, PAT_EHEX, ""},
    {"\\x4\\", 0, PAT_EHEX, ""},
    {"\\xZZ\\(", 0, PAT_ERANGE, ""},
    {"\\x4g\\", 0, PAT_EESCAPE, ""},
    // The measuring pass steps over a bar inside a hex escape.
    {"\\x4|a\\", 0, PAT_EESCAPE, ""},
    {"\\x4|a", 0, PAT_EHEX, ""},

    // Justification against the match's width of 11.
    {"\\L\\1", 0, PAT_OK, "hELLo" + blanks(6)},
    {"\\R\\1", 0, PAT_OK, blanks(6) + "hELLo"},
    {"\\C\\1", 0, PAT_OK, blanks(3) + "hELLo" + blanks(3)},
    {"\\C\\2!", 0, PAT_OK, blanks(2) + "wOrld!" + blanks(3)},
    {"\\C\\0\\0", 0, PAT_OK, "hELLo wOrldhELLo wOrld"},
    {"\\R\\0", 0, PAT_OK, "hELLo wOrld"},
    {"\\L\\R\\1", 0, PAT_OK, "RhELLo" + blanks(5)},
    {"\\C", 0, PAT_OK, blanks(11)},
    {"\\l\\1", 0, PAT_OK, "lhELLo"},
    {" \\R\\1", 0, PAT_OK, " RhELLo"},
    {"\\R\\x4g", 0, PAT_EHEX, ""},

    // Alternatives chosen by alt.
    {"a|b|c", 0, PAT_OK, "a"},
    {"a|b|c", 1, PAT_OK, "b"},
    {"a|b|c", 2, PAT_OK, "c"},
    {"a|b|c", 5, PAT_OK, "c"},
    {"a|b|c", -1, PAT_OK, "a"},
    {"a\\|b|c", 0, PAT_OK, "a|b"},
    {"a\\|b|c", 1, PAT_OK, "c"},
    {"a\\\\|b|c", 0, PAT_OK, "a\\"},
    {"a\\\\|b|c", 1, PAT_OK, "c"},
    {"abc|", 1, PAT_OK, ""},
    {"|", 0, PAT_OK, ""},
    {"abc|\\L", 1, PAT_OK, blanks(11)},
    {"x|\\R\\1|y", 1, PAT_OK, blanks(6) + "hELLo"},
    {"x\\R|y", 0, PAT_OK, "xR"},
    {"abc|de\\", 0, PAT_OK, "abc"},
    {"abc|de\\", 1, PAT_EESCAPE, ""},
    {"abc|\\", 1, PAT_EESCAPE, ""},
    // Faults in alternatives that are not used go unreported.
    {"\\(|\\x4g|\\2", 2, PAT_OK, "wOrld"},
    {"\\1|\\(", 0, PAT_OK, "hELLo"},
};

TEST(Replace, WorkedExample) {
  for (const Row &row : kRows) {
    SCOPED_TRACE("mask '" + row.mask + "' alt " + std::to_string(row.alt));
    const auto built = build(row.mask, worked_example(row.alt));
    EXPECT_EQ(built.status, row.status);
    EXPECT_EQ(built.text, row.text);
  }
}

// pat_replace is pat_replace_len without the length: a string caller sees the
// text up to its first NUL.
TEST(Replace, WithoutLengthSameResult) {
  const struct {
    const char *mask;
    int16_t status;
    const char *text;
  } rows[] = {
      {"\\+1 \\2", PAT_OK, "HELLO wOrld"},
      {"ab\\x00cd", PAT_OK, "ab"},
      {"\\(", PAT_ERANGE, nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mask);
    char *out = nullptr;
    ASSERT_EQ(pat_replace(row.mask, worked_example(0), &out), row.status);
    if (row.text == nullptr) continue;
    EXPECT_STREQ(out, row.text);
    heap_free(out);
  }
}

}  // namespace
