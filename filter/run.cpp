#include "run.h"

#include "console/line_reader.h"
#include "console/writer.h"
#include "diag/diag.h"
#include "engine.h"
#include "filter_line.h"
#include "port/memrchr.h"

#include <cstring>

#include <cstdint>

namespace {

constexpr size_t kErrorBuffer = 4096;

// Copies the buffered whole lines before the first one in which a match
// could begin: a line without a match is written as it was read. Returns how
// many bytes at the start of the next line cannot begin a match either.
size_t pass_unmatched_lines(const PatNode *pattern, LineReader &lines, Writer &out) {
  const char *data;
  size_t len;
  lines.whole_lines(&data, &len);
  if (len == 0) return 0;
  const char *candidate = pat_first_candidate(pattern, data, len);
  if (candidate == data) return 0;
  size_t passed = len;
  if (candidate != nullptr) {
    const auto *nl = static_cast<const char *>(port_memrchr(data, '\n', static_cast<size_t>(candidate - data)));
    passed = nl == nullptr ? 0 : static_cast<size_t>(nl - data) + 1;
  }
  out.write(data, passed);
  lines.skip(passed);
  return candidate == nullptr ? 0 : static_cast<size_t>(candidate - data) - passed;
}

// The line loop, until the input ends or a failure stops it.
void filter_input(const PatNode *pattern, const char *mask, int in, Writer &out, Writer &err) {
  LineReader lines(in);
  const char *line = nullptr;
  size_t len = 0;
  LineFilter filter(pattern, mask);
  for (;;) {
    const size_t unsearched = pass_unmatched_lines(pattern, lines, out);
    const ReadStatus got = lines.next(&line, &len);
    if (got == ReadStatus::end) return;
    if (got == ReadStatus::failed) {
      write_message(err, kFailedReading);
      return;
    }
    if (!filter.line(line, len, out, err, unsearched, lines.may_hold_nul()) || out.failed()) return;
  }
}

// Reports a failed standard output once.
void check_output(Writer &out, Writer &err, bool *reported) {
  out.flush();
  if (out.failed() && !*reported) {
    write_message(err, kFailedWriting);
    *reported = true;
  }
}

}  // namespace

int trovex_run(int argc, const char *const argv[], int in, int out, int err) {
  if (const int answered = answer_help_or_version(argc, argv, "trovex", kFilterHelp, out, err); answered >= 0)
    return answered;
  Writer errors(err, kErrorBuffer);
  if (argc != 3) {
    errors.puts(kFilterUsage);
    errors.flush();
    return 2;
  }
  Writer output(out);
  diag_use_stdout(&output);
  const unsigned long serious_before = serious_messages();

  const uint32_t before = heap_in_use();
  PatNode *pattern = nullptr;
  const char *errpos = nullptr;
  const int16_t compiled = pat_compile(argv[1], &pattern, &errpos);
  if (compiled != PAT_OK) report_compile_failure(errors, compiled, argv[1], errpos);
  else filter_input(pattern, argv[2], in, output, errors);
  bool write_reported = false;
  check_output(output, errors, &write_reported);
  release_pattern(errors, &pattern);
  const uint32_t after = heap_in_use();
  report_leak(errors, before, after);

  check_output(output, errors, &write_reported);  // the heap's message may be waiting
  diag_use_stdout(nullptr);
  if (compiled != PAT_OK) return 2;
  return serious_messages() != serious_before ? 1 : 0;
}
