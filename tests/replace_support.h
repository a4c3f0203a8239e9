// What every replacement test checks whatever the mask: the mask is read from
// a block of exactly its size (so ASan sees any read past its NUL), the heap
// is whole afterwards, nothing but the result stays allocated, and `out`
// holds what the status says it must.
#ifndef VARNEK_TESTS_REPLACE_SUPPORT_H
#define VARNEK_TESTS_REPLACE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "heap.h"
#include "varnek.h"

namespace varnek_test {

struct Built {
  int16_t status;
  std::string text;  // the result's bytes, NULs included; empty after a failure
};

inline std::string blanks(size_t n) { return std::string(n, ' '); }

// The match most tables work on: 'hELLo wOrld' whole, group 1 'hELLo',
// group 2 'wOrld', group 3 unset.
inline constexpr char kText[] = "hELLo wOrld";

inline PatMatch worked_example(int16_t alt = 0) {
  PatMatch m{};
  m.alt = alt;
  m.start[0] = kText, m.end[0] = kText + 11;
  m.start[1] = kText, m.end[1] = kText + 5;
  m.start[2] = kText + 6, m.end[2] = kText + 11;
  return m;
}

inline Built build(const std::string &mask, const PatMatch &match) {
  auto exact = std::make_unique<char[]>(mask.size() + 1);
  std::memcpy(exact.get(), mask.c_str(), mask.size() + 1);

  const size_t before = heap_bytes_in_use();
  char untouched = 0;
  char *out = &untouched;
  size_t len = 0;
  const int16_t status = pat_replace_len(exact.get(), match, &out, &len);
  Built built{status, {}};
  if (status == PAT_OK) {
    EXPECT_NE(out, nullptr);
    if (out != nullptr) {
      EXPECT_EQ(out[len], '\0') << "the block ends with a NUL right after the text";
      built.text.assign(out, len);
    }
    EXPECT_TRUE(heap_intact()) << "the filling pass wrote past its block";
    heap_free(out);
  } else if (status == PAT_ENOMEM || status == PAT_EHEX) {
    EXPECT_EQ(out, nullptr) << "no address of a block the caller does not own";
  } else {
    EXPECT_EQ(out, &untouched) << "out is left alone before the allocation";
  }
  EXPECT_EQ(heap_bytes_in_use(), before) << "nothing stays allocated";
  EXPECT_TRUE(heap_intact());
  return built;
}

// Restores the option table after each test, whatever the test switched off.
class OptionsRestored : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = pat_options(0, 0); }
  void TearDown() override { pat_options(saved_, 0xFFFF); }

 private:
  uint16_t saved_ = 0;
};

}  // namespace varnek_test

#endif
