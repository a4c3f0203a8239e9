// pat_status_message: each status worded for the operation that returned it.
#include <gtest/gtest.h>

#include <cstring>

#include "pattern/varnek.h"

namespace {

// One expected wording. The text is compared whole, so its capitals and its final period count
// too.
struct Row {
  int operation;
  int16_t status;
  const char *text;
};

// The codes that two operations share with two meanings, and the fallbacks.
TEST(StatusMessage, SameCodeIsWordedForItsOperation) {
  // Most codes here stand in two rows with different operations: PAT_ERANGE speaks of a closure
  // range when compiling and of a slice when replacing. A lookup by status alone would fail one
  // row of such a pair.
  const Row rows[] = {
      {PAT_FOR_COMPILE, PAT_EMPTY, "empty pattern"},
      {PAT_FOR_SEARCH, PAT_NOMATCH, "no match"},
      {PAT_FOR_COMPILE, PAT_ERANGE, "malformed explicit closure range \\{n,m\\}"},
      {PAT_FOR_REPLACE, PAT_ERANGE, "Malformed slice in replacement."},
      {PAT_FOR_COMPILE, PAT_EESCAPE, "solitary \\ seen at end of pattern"},
      {PAT_FOR_REPLACE, PAT_EESCAPE, "Isolated trailing \\ in replacement mask."},
      {PAT_FOR_COMPILE, PAT_EHEX, "saw \\x<hh> where <h> is not a hex digit"},
      {PAT_FOR_REPLACE, PAT_EHEX, "Bad hex escape in replacement."},
      {PAT_FOR_COMPILE, PAT_ECAPTURE, "\\0 is not a valid capture specifier"},
      {PAT_FOR_REPLACE, PAT_ECAPTURE, "Capture reference in replacement while captures are off."},
      {PAT_FOR_COMPILE, PAT_ENOMEM, "Memory allocation failure."},
      {PAT_FOR_REPLACE, PAT_ENOMEM, "Insufficient memory to do replacement."},
      {PAT_FOR_REPLACE, PAT_FULL, "Output buffer full; call again."},
      {PAT_FOR_SEARCH, PAT_ECORRUPT, "Suspected heap corruption."},
      // A code the operation never returns, and an operation that does not exist.
      {PAT_FOR_COMPILE, PAT_FULL, "unknown compile status"},
      {PAT_FOR_SEARCH, PAT_ESET, "unknown search status"},
      {PAT_FOR_REPLACE, PAT_ESET, "unknown replacement status"},
      {PAT_FOR_REPLACE, -1, "unknown replacement status"},
      {3, PAT_OK, "unknown operation"},
      {-1, PAT_ENULL, "unknown operation"},
  };
  for (const Row &row : rows) {
    // Names the failing row by its numbers, as operation/status.
    SCOPED_TRACE(std::to_string(row.operation) + "/" + std::to_string(row.status));
    EXPECT_STREQ(pat_status_message(row.operation, row.status), row.text);
  }
}

// Every code that varnek.h says an operation returns has a message of its own.
TEST(StatusMessage, EveryDocumentedStatusHasItsMessage) {
  // The statuses are listed by hand, so one that an operation newly returns is checked only after
  // it is added here. The braced lists live as long as the array they initialize.
  const struct {
    int operation;
    std::initializer_list<int16_t> statuses;
  } operations[] = {
      {PAT_FOR_COMPILE, {PAT_OK, PAT_EMPTY, PAT_ESET, PAT_ECLOSURE, PAT_ERANGE, PAT_EBOUND, PAT_EPAREN, PAT_EESCAPE,
                         PAT_EHEX, PAT_ECAPTURE, PAT_ENULL, PAT_ENOMEM, PAT_ECORRUPT, PAT_ELIMIT}},
      {PAT_FOR_SEARCH, {PAT_OK, PAT_NOMATCH, PAT_ENULL, PAT_ENOMEM, PAT_ECORRUPT}},
      {PAT_FOR_REPLACE, {PAT_OK, PAT_ERANGE, PAT_EESCAPE, PAT_EHEX, PAT_ECAPTURE, PAT_ENULL, PAT_ENOMEM, PAT_FULL}},
  };
  for (const auto &op : operations) {
    for (const int16_t status : op.statuses) {
      SCOPED_TRACE(std::to_string(op.operation) + "/" + std::to_string(status));
      const char *text = pat_status_message(op.operation, status);
      // Ends the test on a null message, because strncmp and strchr below must not be given one.
      ASSERT_NE(text, nullptr);
      // The fallbacks in the test above all begin with "unknown", seven letters, so a status that
      // lacks its own message shows up by that prefix. The exact wording is not compared here.
      EXPECT_NE(std::strncmp(text, "unknown", 7), 0) << text;
      // A message is a single line and carries no newline, not even at its end.
      EXPECT_EQ(std::strchr(text, '\n'), nullptr);
    }
  }
}

}  // namespace
