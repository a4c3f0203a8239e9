/*
 * Writes the lines before the candidate's own and skips them in the reader.
 */
#include "bulk_pass.h"

#include "port/memrchr.h"

#include <cstring>

size_t pass_lines_before(const char *candidate, const char *data, size_t len, LineReader &lines, Writer &out) {
  size_t passed = len;
  if (candidate != nullptr) {
    const auto *nl = static_cast<const char *>(port_memrchr(data, '\n', static_cast<size_t>(candidate - data)));
    passed = nl == nullptr ? 0 : static_cast<size_t>(nl - data) + 1;
  }
  out.write(data, passed);
  lines.skip(passed);
  // For "ab\ncd\n" with the candidate at 'd', passed is 3 and 1 is returned.
  return candidate == nullptr ? 0 : static_cast<size_t>(candidate - data) - passed;
}
