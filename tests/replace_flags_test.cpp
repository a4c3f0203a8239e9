// Each flag the builder reads, switched off once: its forms fall back to a
// backslash and a plain byte. The fixture puts the table back afterwards.
#include <string>

#include "tests/replace_support.h"

namespace {

using varnek_test::blanks;
using varnek_test::build;

using varnek_test::worked_example;

constexpr uint16_t bit(int flag) { return static_cast<uint16_t>(1u << flag); }

class ReplaceFlags : public varnek_test::OptionsRestored {};

TEST_F(ReplaceFlags, EachSwitchedOff) {
  const struct {
    uint16_t off;
    std::string mask;
    int16_t alt;
    int16_t status;
    std::string text;
  } rows[] = {
      {bit(OPT_ESCAPES), "\\n\\x41", 0, PAT_OK, "nx41"},
      {bit(OPT_ESCAPES), "\\x4g\\b\\X", 0, PAT_OK, "x4gbX"},
      {bit(OPT_ESCAPES), "\\x4|a\\", 0, PAT_OK, "x4"},

      {bit(OPT_MASK_CAPTURES), "\\1", 0, PAT_ECAPTURE, ""},
      {bit(OPT_MASK_CAPTURES), "\\+1", 0, PAT_ECAPTURE, ""},
      {bit(OPT_MASK_CAPTURES), "\\(0,1)9", 0, PAT_ECAPTURE, ""},
      {bit(OPT_MASK_CAPTURES), "\\0 \\+(,1)0", 0, PAT_OK, "hELLo wOrld HE"},
      {bit(OPT_MASK_CAPTURES), "\\R\\x", 0, PAT_EHEX, ""},
      // Still in the order of the mask, before any hex digit is looked at.
      {bit(OPT_MASK_CAPTURES), "\\x4g\\2", 0, PAT_ECAPTURE, ""},
      {bit(OPT_MASK_CAPTURES), "\\2\\(", 0, PAT_ECAPTURE, ""},
      {bit(OPT_MASK_CAPTURES), "\\(\\2", 0, PAT_ERANGE, ""},

      {bit(OPT_CASE_MODS), "\\+1", 0, PAT_OK, "+1"},
      {bit(OPT_CASE_MODS), "\\_1\\=(1)2\\-0", 0, PAT_OK, "_1=(1)2-0"},

      {bit(OPT_SLICES), "\\+(1)0", 0, PAT_OK, "+(1)0"},
      {bit(OPT_SLICES), "\\(1)0\\(", 0, PAT_OK, "(1)0("},

      {bit(OPT_JUSTIFY), "\\L\\1", 0, PAT_OK, "LhELLo"},
      {bit(OPT_JUSTIFY), "x|\\R\\1", 1, PAT_OK, "RhELLo"},
      {bit(OPT_JUSTIFY), "\\", 0, PAT_EESCAPE, ""},

      {bit(OPT_ALT_MASKS), "a|b\\|c", 0, PAT_OK, "a|b|c"},
      {bit(OPT_ALT_MASKS), "a|b\\|c", 1, PAT_OK, "a|b|c"},
      {bit(OPT_ALT_MASKS), "a|b\\|c", 5, PAT_OK, "a|b|c"},
      {bit(OPT_ALT_MASKS), "\\R\\1|x", 1, PAT_OK, blanks(4) + "hELLo|x"},
      {bit(OPT_ALT_MASKS), "a|\\L\\1", 1, PAT_OK, "a|LhELLo"},
      {bit(OPT_ALT_MASKS), "abc|de\\", 0, PAT_EESCAPE, ""},

      // Flags the builder does not read change nothing.
      {static_cast<uint16_t>(bit(2) | bit(3) | bit(4) | bit(5) | bit(OPT_ANCHORS) | bit(OPT_CASE_SWITCH)),
       "x|\\C\\=(0,3)2\\x21\\|", 1, PAT_OK, blanks(2) + "Worl!|" + blanks(3)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE("off 0x" + std::to_string(row.off) + " mask '" + row.mask + "' alt " +
                 std::to_string(row.alt));
    pat_options(0, row.off);
    const auto built = build(row.mask, worked_example(row.alt));
    pat_options(row.off, 0);
    EXPECT_EQ(built.status, row.status);
    EXPECT_EQ(built.text, row.text);
  }
}

// The table is read on every call: a flag turned back on works again at once.
TEST_F(ReplaceFlags, ReadOnEachCall) {
  pat_options(0, bit(OPT_CASE_MODS));
  EXPECT_EQ(build("\\+1", worked_example(0)).text, "+1");
  pat_options(bit(OPT_CASE_MODS), 0);
  EXPECT_EQ(build("\\+1", worked_example(0)).text, "HELLO");
}

}  // namespace
