/*
 * Checks the byte helpers against tables of expected answers: the character classes, the case
 * folding, the escape letters and the reading of two hex digits. Each row is traced by its input,
 * so a failure names the byte or text at fault. Bytes are held as int or char and cast to unsigned
 * char before each call, which keeps the high half from turning negative. The tests share no state
 * and can run in any order.
 */
#include "pattern/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace varnek;

namespace {

// The bytes at each border of every class, and bytes whose case bit a naive
// fold would flip.
struct ClassRow {
  int c;
  bool digit, hex, upper, lower;
};
// 0xC1, 0xE1 and 0xB0 are 'A', 'a' and '0' with the top bit set, so a class test that looked at
// the low seven bits alone would fail here.
const ClassRow kClassBorders[] = {
    {0x00, false, false, false, false}, {'/', false, false, false, false},
    {'0', true, true, false, false},    {'9', true, true, false, false},
    {':', false, false, false, false},  {'@', false, false, false, false},
    {'A', false, true, true, false},    {'F', false, true, true, false},
    {'G', false, false, true, false},   {'Z', false, false, true, false},
    {'[', false, false, false, false},  {'`', false, false, false, false},
    {'a', false, true, false, true},    {'f', false, true, false, true},
    {'g', false, false, false, true},   {'z', false, false, false, true},
    {'{', false, false, false, false},  {0x7F, false, false, false, false},
    {0xC1, false, false, false, false}, {0xE1, false, false, false, false},
    {0xB0, false, false, false, false}, {0xFF, false, false, false, false},
};

TEST(ByteClasses, BordersOfEachClass) {
  for (const auto &row : kClassBorders) {
    SCOPED_TRACE(row.c);
    auto c = static_cast<unsigned char>(row.c);
    EXPECT_EQ(is_digit(c), row.digit);
    EXPECT_EQ(is_hex_digit(c), row.hex);
    EXPECT_EQ(is_upper(c), row.upper);
    EXPECT_EQ(is_lower(c), row.lower);
    // A letter is exactly an upper or a lower one, so the row needs no column of its own for it.
    EXPECT_EQ(is_letter(c), row.upper || row.lower);
  }
}

// Whatever the locale, the high half belongs to no class and keeps its case.
TEST(ByteClasses, HighBytesAreNeverDigitsLettersOrCased) {
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    auto c = static_cast<unsigned char>(b);
    EXPECT_FALSE(is_digit(c));
    EXPECT_FALSE(is_hex_digit(c));
    EXPECT_FALSE(is_letter(c));
    EXPECT_EQ(up_letter(c), c);
    EXPECT_EQ(low_letter(c), c);
  }
}

TEST(ByteCase, OnlyLettersChangeCase) {
  struct Row {
    int c, up, low;
  };
  // 0xE9 and 0xC9 differ only in bit 0x20, as 'q' (0x71) and 'Q' (0x51) do, yet both must come
  // back unchanged.
  const Row rows[] = {
      {'q', 'Q', 'q'}, {'Q', 'Q', 'q'}, {'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'M', 'M', 'm'},
      {'{', '{', '{'},    // 0x7B AND 0xDF would be '['
      {'@', '@', '@'},    // 0x40 OR 0x20 would be '`'
      {'[', '[', '['}, {'`', '`', '`'}, {'1', '1', '1'}, {0xE9, 0xE9, 0xE9}, {0xC9, 0xC9, 0xC9},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.c);
    auto c = static_cast<unsigned char>(row.c);
    EXPECT_EQ(up_letter(c), row.up);
    EXPECT_EQ(low_letter(c), row.low);
  }
}

TEST(Escapes, LettersAndTheirBytes) {
  EXPECT_STREQ(pat_esc_letters, "btrnxX");
  struct Row {
    char letter;
    bool escape;
    int byte;
  };
  // 'x' and 'X' are escapes without a fixed byte, so esc_char gives 0 for them just as it does for
  // a non-escape; only is_esc_letter tells the two apart.
  const Row rows[] = {
      {'b', true, 0x08}, {'t', true, 0x09}, {'r', true, 0x0D}, {'n', true, 0x0A},
      {'x', true, 0x00}, {'X', true, 0x00}, {'B', false, 0x00}, {'N', false, 0x00},
      {'T', false, 0x00}, {'a', false, 0x00}, {'<', false, 0x00},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.letter);
    EXPECT_EQ(is_esc_letter(static_cast<unsigned char>(row.letter)), row.escape);
    EXPECT_EQ(esc_char(static_cast<unsigned char>(row.letter)), row.byte);
  }
  // strchr would find the terminator of the letters.
  EXPECT_FALSE(is_esc_letter(0));
}

TEST(Escapes, HexValueOfEveryHexDigit) {
  const char digits[] = "0123456789abcdef";
  const char upper[] = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(hex_value(static_cast<unsigned char>(digits[v])), v);
    EXPECT_EQ(hex_value(static_cast<unsigned char>(upper[v])), v);
  }
}

TEST(Escapes, HexPair) {
  struct Row {
    const char *text;
    int value;
  };
  // Only the first two bytes count, so "41x" is still 0x41. Failure is -1 because 0 is the value
  // of "00". The last literal is split, or the compiler would take the second '0' into the \x
  // escape.
  const Row rows[] = {
      {"0A", 10}, {"0a", 10}, {"fF", 255}, {"00", 0},  {"7f", 127}, {"41x", 0x41},
      {"4", -1},  {"g1", -1}, {"1g", -1},  {"", -1},   {" 1", -1},  {"G0", -1},
      {"\xB0" "0", -1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(hex_pair(row.text), row.value);
  }
}

// Each text sits in a block of exactly its own size, so that the sanitizer
// build sees any read past the terminator.
TEST(Escapes, HexPairStopsAtTheTerminator) {
  // With "4" the first digit is good and the second byte is the terminator; with "" even the
  // second byte lies outside the block.
  for (const char *text : {"", "4", "A"}) {
    SCOPED_TRACE(text);
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), text, size);
    EXPECT_EQ(hex_pair(exact.get()), -1);
  }
}

}  // namespace
