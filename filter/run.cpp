#include "run.h"

#include "arguments.h"
#include "bulk_pass.h"
#include "console/line_reader.h"
#include "console/rewrite.h"
#include "console/writer.h"
#include "diag/diag.h"
#include "engine.h"
#include "filter_line.h"
#include "mask_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kErrorBuffer = 4096;

// How the reading of one input ended.
enum class InputEnd { done, failed_read, stop };

// What a run does beside replacing every match in every line.
struct LoopMode {
  bool first;      // --first
  bool look;       // a line's match looked for before it is filtered
  bool *matched;   // where the look's answer goes, if anywhere
};

// One line with its match looked for first; false when a failure stops the run.
[[gnu::noinline]] bool special_line(LineFilter &filter, const LoopMode &mode, const char *line, size_t len,
                                    size_t unsearched, bool nuls, Writer &out, Writer &unmatched, Writer &err) {
  if (mode.look) {
    const size_t at = filter.first_match(line, len, unsearched, nuls);
    if (at == LineFilter::kNoMatch) {
      unmatched.write(line, len);
      unmatched.put('\n');
      return true;
    }
    unsearched = at;
    if (mode.matched != nullptr) *mode.matched = true;
  }
  return mode.first ? filter.first_line(line, len, out, err, unsearched, nuls)
                    : filter.line(line, len, out, err, unsearched, nuls);
}

// The line loop over one input, until it ends or a failure stops it. Lines
// without a match go to `unmatched` (`out`, or a writer that drops them).
InputEnd line_loop(const PatNode *pattern, LineFilter &filter, const LoopMode &mode, LineReader &lines,
                   const char *name, Writer &out, Writer &unmatched, Writer &err) {
  const bool special = mode.first || mode.look;
  const char *line = nullptr;
  size_t len = 0;
  for (;;) {
    const size_t unsearched = pass_unmatched_lines(pattern, lines, unmatched);
    const ReadStatus got = lines.next(&line, &len);
    if (got == ReadStatus::end) return InputEnd::done;
    if (got == ReadStatus::failed) {
      if (name == nullptr) write_message(err, kFailedReading);
      else report_file_failure(err, "Failed reading", name, std::strerror(lines.error()));
      return InputEnd::failed_read;
    }
    const bool nuls = lines.may_hold_nul();
    const bool go_on = __builtin_expect(special, 0)
                           ? special_line(filter, mode, line, len, unsearched, nuls, out, unmatched, err)
                           : filter.line(line, len, out, err, unsearched, nuls);
    if (!go_on || out.failed()) return InputEnd::stop;
  }
}

// One input read through. `name` is the file's name for a message, null for
// standard input. Where `matched` is given, it becomes true at the first line
// in which a match is replaced.
InputEnd filter_input(const PatNode *pattern, LineFilter &filter, const FilterArguments &args, int in,
                      const char *name, Writer &out, Writer &err, bool *matched = nullptr) {
  LineReader lines(in);
  // A line reaches a reader waiting at a pipe or a terminal as soon as it
  // is complete: what is pending is written before a read that would wait.
  // A file's reads never wait, and input that keeps up leaves the output in
  // whole blocks, as without the tie.
  lines.tie(&out, true);
  // --matching drops the lines without a match: they go to a writer that
  // keeps nothing.
  Writer dropped(-1, 0);
  dropped.discard();
  Writer &unmatched = args.matching ? dropped : out;
  const LoopMode mode{args.first, args.matching || matched != nullptr, matched};
  return line_loop(pattern, filter, mode, lines, name, out, unmatched, err);
}

// One file rewritten with its own output, only where a line had a match; on
// any failure it stays as it was. Stops the run where writing failed.
InputEnd rewrite_file(const PatNode *pattern, LineFilter &filter, const FilterArguments &args, const char *file,
                      Writer &err) {
  if (std::strcmp(file, "-") == 0) {
    report_file_failure(err, "Failed editing", file, "standard input cannot be edited in place");
    return InputEnd::failed_read;
  }
  Rewrite rewrite;
  switch (rewrite.open(file)) {
    case Rewrite::Opened::ok: break;
    case Rewrite::Opened::failed:
      report_file_failure(err, "Failed editing", file, std::strerror(rewrite.error()));
      return InputEnd::failed_read;
    case Rewrite::Opened::not_regular:
      report_file_failure(err, "Failed editing", file, "not a regular file");
      return InputEnd::failed_read;
  }
  bool matched = false;
  Writer out(rewrite.output());
  const InputEnd end = filter_input(pattern, filter, args, rewrite.input(), file, out, err, &matched);
  if (!out.flush()) {
    report_file_failure(err, "Failed writing", file, std::strerror(out.error()));
    return InputEnd::stop;
  }
  if (end != InputEnd::done || !matched) return end;  // the temporary file goes with `rewrite`
  if (!rewrite.commit(args.suffix)) {
    report_file_failure(err, rewrite.backup_failed() ? "Failed keeping a backup of" : "Failed editing", file,
                        std::strerror(rewrite.error()));
    return InputEnd::stop;
  }
  return InputEnd::done;
}

// Every input in turn, as one: a file that cannot be read is reported and
// passed over, as grep and sed do; standard input keeps its rule that a
// failed read ends the run.
void filter_inputs(const PatNode *pattern, const FilterArguments &args, int in, Writer &out, Writer &err) {
  LineFilter filter(pattern, args.mask);
  if (args.in_place) {
    if (args.files.empty()) rewrite_file(pattern, filter, args, "-", err);
    for (const char *file : args.files)
      if (rewrite_file(pattern, filter, args, file, err) == InputEnd::stop) return;
    return;
  }
  if (args.files.empty()) {
    filter_input(pattern, filter, args, in, nullptr, out, err);
    return;
  }
  for (const char *file : args.files) {
    InputEnd end = InputEnd::done;
    if (std::strcmp(file, "-") == 0) {
      end = filter_input(pattern, filter, args, in, nullptr, out, err);
      if (end == InputEnd::failed_read) end = InputEnd::stop;
    } else {
      const int fd = open_input(file);
      if (fd < 0) {
        report_file_failure(err, "Failed reading", file, std::strerror(errno));
        continue;
      }
      end = filter_input(pattern, filter, args, fd, file, out, err);
      close_input(fd);
    }
    if (end == InputEnd::stop) return;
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
  FilterArguments args;
  const char *bad = nullptr;
  switch (read_arguments(argc, argv, &args, &bad)) {
    case ArgumentsRead::ok: break;
    case ArgumentsRead::usage:
      errors.puts(kFilterUsage);
      errors.flush();
      return 2;
    case ArgumentsRead::unknown_option:
      report_unknown_option(errors, bad);
      return 2;
  }
  Writer output(out);
  diag_use_stdout(&output);
  const unsigned long serious_before = serious_messages();

  const uint32_t before = heap_in_use();
  PatNode *pattern = nullptr;
  const char *errpos = nullptr;
  const int16_t compiled = pat_compile(args.pattern, &pattern, &errpos);
  if (compiled != PAT_OK) {
    report_compile_failure(errors, compiled, args.pattern, errpos);
  } else {
    if (args.notes) report_notes(errors, args.pattern, args.mask);
    if (const char *fault = filter_replace_message(mask_fault(pattern, args.mask)); fault != nullptr)
      write_message(errors, fault);  // before any input is read: nothing half-written
    else
      filter_inputs(pattern, args, in, output, errors);
  }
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
