// The fallbacks of port/ against the calls they stand in for, where the
// system has both, and against what the call is defined to give elsewhere.
#include "port/anonymous_file.h"
#include "port/io.h"
#include "port/memrchr.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(PortMemrchr, TheLoopFindsTheLastOfTheByteAsMemrchrDoes) {
  struct Row {
    std::string block;
    int byte;
    ptrdiff_t last;  // -1: not there
  };
  const Row rows[] = {
      {"", '\n', -1},
      {"abc", '\n', -1},
      {"\n", '\n', 0},
      {"a\nb\nc", '\n', 3},
      {"\nabc", '\n', 0},
      {"abc\n", '\n', 3},
      {std::string("a\0b\0", 4), 0, 3},
      {"x\xff" "y\xff" "z", 0xff, 3},
      {"x\xff" "y", -1, 1},  // the byte is taken as an unsigned char, as memrchr takes it
      {std::string(4096, 'a') + "\n" + std::string(4095, 'b'), '\n', 4096},
  };
  for (const Row &row : rows) {
    const auto *found = static_cast<const char *>(port_memrchr_loop(row.block.data(), row.byte, row.block.size()));
    EXPECT_EQ(found == nullptr ? -1 : found - row.block.data(), row.last) << row.block.substr(0, 16);
    EXPECT_EQ(port_memrchr(row.block.data(), row.byte, row.block.size()), static_cast<const void *>(found));
  }
  // Only the len bytes from the start are looked at.
  const std::string text = "a\nb\nc";
  EXPECT_EQ(port_memrchr_loop(text.data(), '\n', 3), static_cast<const void *>(text.data() + 1));
}

// Bytes that text mode would change (CR LF, 0x1A, NUL) come back as written.
TEST(PortAnonymousFile, ReadsBackWhatWasWritten) {
  const int fd = port_anonymous_file();
  ASSERT_GE(fd, 0);
  const std::string bytes("a\r\n\x1a\0b\n", 7);
  ASSERT_EQ(port_write(fd, bytes.data(), bytes.size()), static_cast<ptrdiff_t>(bytes.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  char back[16] = {};
  EXPECT_EQ(port_read(fd, back, sizeof back), static_cast<ptrdiff_t>(bytes.size()));
  EXPECT_EQ(std::string(back, bytes.size()), bytes);
  close(fd);
}

}  // namespace
