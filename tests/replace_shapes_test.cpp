// Captures of other shapes: unset, empty, high bytes, and groups and matches
// far longer than 32,767 bytes. The text lives in a block of exactly its size
// with the long group at its very end, so a read past that group is an
// overflow that ASan reports, and a read past the short groups shows up as
// sentinel bytes in the result.
#include <cstring>
#include <memory>
#include <string>

#include "tests/replace_support.h"

namespace {

using varnek_test::blanks;
using varnek_test::build;

constexpr size_t kLong = 40000;
const std::string kHigh = "\x80" "a\xE9Z\xFF";
const std::string kNines(40, '9');

std::string upper(std::string s) {
  for (char &c : s) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

class Shapes : public ::testing::Test {
 protected:
  // Layout: "<<<<<" high-bytes group ">>>>>" long group; the match is all of it.
  void SetUp() override {
    text_ = std::make_unique<char[]>(size_);
    std::string s = "<<<<<" + kHigh + ">>>>>";
    for (size_t i = 0; i < kLong; ++i) s += static_cast<char>('a' + i % 26);
    s.copy(text_.get(), size_);
    const char *t = text_.get();
    match_.alt = 0;
    match_.start[0] = t, match_.end[0] = t + size_;
    match_.start[2] = t + 5, match_.end[2] = t + 5;  // empty, set
    match_.start[3] = t + 5, match_.end[3] = t + 10;
    match_.start[4] = t + 15, match_.end[4] = t + size_;
    match_.end[5] = t + 10;  // a stale end beside an unset start
  }

  std::string long_group(size_t from, size_t count) const {
    return std::string(text_.get() + 15 + from, count);
  }

  const size_t size_ = 15 + kLong;
  std::unique_ptr<char[]> text_;
  PatMatch match_{};
};

TEST_F(Shapes, Captures) {
  const struct {
    std::string mask;
    int16_t status;
    std::string text;
  } rows[] = {
      // Unset (1, 5) and empty (2) groups.
      {"[\\1\\2\\=2\\(0)2\\_(,)1\\5\\(0,3)5]", PAT_OK, "[]"},
      {"\\C\\2", PAT_OK, blanks(size_)},
      // Bytes 0x80..0xFF are no letters: case changes pass them through.
      {"\\3", PAT_OK, kHigh},
      {"\\+3", PAT_OK, "\x80" "A\xE9Z\xFF"},
      {"\\-3", PAT_OK, "\x80" "a\xE9z\xFF"},
      {"\\=3", PAT_OK, "\x80" "a\xE9z\xFF"},
      {"\\=(3,4)3", PAT_OK, "Z\xFF"},
      {"\\_3", PAT_OK, blanks(5)},
      {"\\(4,)3\\(5,)3", PAT_OK, "\xFF"},
      // Without a slice, and with '(n,)' or '(,)', a reference runs to its capture's end.
      {"\\4", PAT_OK, long_group(0, kLong)},
      {"\\(,)4", PAT_OK, long_group(0, kLong)},
      {"\\=4", PAT_OK, "A" + long_group(1, kLong - 1)},
      {"\\+(,)4", PAT_OK, upper(long_group(0, kLong))},
      {"\\(10000,)4", PAT_OK, long_group(10000, kLong - 10000)},
      {"\\-(10001,)4", PAT_OK, long_group(10001, kLong - 10001)},
      {"\\_(39990,)4", PAT_OK, blanks(10)},
      {"\\(40000,)4", PAT_OK, ""},
      // Positions past 32767 are taken as they are.
      {"\\(32766,32768)4", PAT_OK, long_group(32766, 3)},
      {"\\(39999)4", PAT_OK, long_group(39999, 1)},
      {"\\(40000)4", PAT_OK, ""},
      {"\\(,39999)4", PAT_OK, long_group(0, kLong)},
      {"\\(,40000000)4", PAT_OK, long_group(0, kLong)},
      {"\\+(39998,70000)4", PAT_OK, "KL"},
      // Forty-digit numbers saturate and select nothing past the group's end.
      {"\\(" + kNines + ")4", PAT_OK, ""},
      {"\\(" + kNines + ",)4", PAT_OK, ""},
      {"\\(0," + kNines + ")4", PAT_OK, long_group(0, kLong)},
      {"\\(" + kNines + ",39998)4", PAT_OK, long_group(39998, 2)},
      {"\\(," + kNines + ")3", PAT_OK, kHigh},
      // Justification against a match of 40,015 bytes.
      {"\\R\\3", PAT_OK, blanks(size_ - 5) + kHigh},
      {"\\L\\3", PAT_OK, kHigh + blanks(size_ - 5)},
      {"\\C\\3!", PAT_OK, blanks(20004) + kHigh + "!" + blanks(20005)},
      // The whole match is as wide as the match: no blanks.
      {"\\R\\0", PAT_OK, std::string(text_.get(), size_)},
      {"\\C\\(,)0", PAT_OK, std::string(text_.get(), size_)},
      {"\\R\\(1,)0", PAT_OK, " " + std::string(text_.get() + 1, size_ - 1)},
      {"\\R\\(,)4\\(,)4\\(,)4\\(,)4", PAT_OK, long_group(0, kLong) + long_group(0, kLong) +
                                             long_group(0, kLong) + long_group(0, kLong)},
      {"\\L\\4\\4\\4\\4\\4", PAT_OK, long_group(0, kLong) + long_group(0, kLong) + long_group(0, kLong) +
                                     long_group(0, kLong) + long_group(0, kLong)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE("mask '" + row.mask.substr(0, 60) + "'");
    const auto built = build(row.mask, match_);
    EXPECT_EQ(built.status, row.status);
    EXPECT_EQ(built.text.size(), row.text.size());
    EXPECT_TRUE(built.text == row.text) << "the bytes differ";
  }
}

// pat_replace hands back the same whole text, its NUL right after it.
TEST_F(Shapes, PatReplaceGivesTheWholeCaptureToo) {
  const struct {
    const char *mask;
    std::string text;
  } rows[] = {
      {"[\\4]", "[" + long_group(0, kLong) + "]"},
      {"\\R\\0", std::string(text_.get(), size_)},
      {"\\-(5,)4|", long_group(5, kLong - 5)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mask);
    const size_t before = heap_bytes_in_use();
    char *out = nullptr;
    ASSERT_EQ(pat_replace(row.mask, match_, &out), PAT_OK);
    EXPECT_EQ(std::strlen(out), row.text.size());
    EXPECT_TRUE(out == row.text) << "the bytes differ";
    heap_free(out);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

}  // namespace
