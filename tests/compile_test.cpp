#include <gtest/gtest.h>

#include "tests/dump.h"

namespace {

TEST(Compile, GraphOfTheWorkedExample) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("x(ab|c)*y", &root, &errpos), PAT_OK);
  EXPECT_EQ(varnek_test::dump(root), "R2 |(L'x' *0,0 1[|(L'a' L'b') |(L'c')] L'y')");
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

}  // namespace
