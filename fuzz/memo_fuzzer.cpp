// The memo of explored states against the plain matcher: any pattern, any
// text, from a line's start and from inside one, search by search, as one
// series of a whole line, through trovex, and with the memo's memory failing;
// and the start filter taken at once, so that every start it rules out goes
// untried.
#include <vector>

#include "fuzz/checks.h"
#include "fuzz/trovex_run.h"
#include "pattern/memo.h"
#include "pattern/plan.h"

namespace {

using varnek::Forced;

// The engine forced on the fuzzer's pattern and on trovex's, while it lives.
struct Policy {
  const PatNode *root;
  Policy(const PatNode *r, Forced engine) : root(r) {
    varnek::force(root, engine);
    varnek::force_compiles(engine);
  }
  ~Policy() {
    varnek::force(root, Forced::kChoice);
    varnek::force_compiles(Forced::kChoice);
  }
};

// Every match of the text in turn, as the filter finds them, as offsets.
std::vector<long> every_match(const PatNode *root, const std::string &text, bool series) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.data(), text.size());
  const char *base = block.get();
  std::vector<long> found;
  PatSeries ser;
  FUZZ_CHECK(pat_series_begin(&ser, root, base, text.size()) == PAT_OK);
  size_t pos = 0;
  for (int bol = 1; pos < text.size(); bol = 0) {
    PatMatch m;
    const int16_t st = series ? pat_series_search(&ser, pos, bol, &m)
                              : pat_search_len(root, base + pos, text.size() - pos, bol, &m);
    FUZZ_CHECK(st == PAT_OK || st == PAT_NOMATCH);
    if (st != PAT_OK) {
      found.push_back(m.alt);
      break;
    }
    const varnek_fuzz::Offsets o = varnek_fuzz::offsets(m, base);
    found.push_back(o.alt);
    for (int k = 0; k < 10; ++k) {
      found.push_back(o.start[k]);
      found.push_back(o.end[k]);
    }
    pos = static_cast<size_t>(o.end[0]) + (o.end[0] == o.start[0] ? 1 : 0);
  }
  FUZZ_CHECK(pat_series_end(&ser) == PAT_OK);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  varnek_fuzz::Fields in{data, size};
  const uint16_t knobs = in.flags();
  const std::string pattern = in.next();
  const std::string mask = in.next();
  const std::string text = in.rest();
  if (!varnek_fuzz::within_bounds(pattern, text) || mask.size() > varnek_fuzz::kMaxMask) return 0;
  const size_t before = heap_bytes_in_use();
  PatNode *root = varnek_fuzz::checked_compile(pattern);
  if (root == nullptr) return 0;

  for (int bol = 0; bol < 2; ++bol) {
    std::unique_ptr<char[]> block;
    PatMatch plain;
    int16_t st_plain;
    {
      Policy never(root, Forced::kProgram);
      st_plain = varnek_fuzz::search_exact(root, text, bol, &plain, block);
    }
    const varnek_fuzz::Offsets want = varnek_fuzz::offsets(plain, block.get());
    for (Forced policy : {Forced::kMemo, Forced::kChoice, Forced::kFilter, Forced::kLateMemo}) {
      Policy p(root, policy);
      PatMatch m;
      const int16_t st = pat_search_len(root, block.get(), text.size(), bol, &m);
      FUZZ_CHECK(st == st_plain);
      varnek_fuzz::check_same_result(st, varnek_fuzz::offsets(m, block.get()), want);
    }
    // Without memory, at any of the memo's blocks, the same.
    {
      Policy always(root, Forced::kMemo);
      varnek::memo_fail_after(1 + (knobs & 0x3F));
      PatMatch m;
      const int16_t st = pat_search_len(root, block.get(), text.size(), bol, &m);
      varnek::memo_fail_after(0);
      FUZZ_CHECK(st == st_plain);
      varnek_fuzz::check_same_result(st, varnek_fuzz::offsets(m, block.get()), want);
    }
  }

  std::vector<long> separate;
  {
    Policy never(root, Forced::kProgram);
    separate = every_match(root, text, false);
  }
  for (Forced policy : {Forced::kMemo, Forced::kFilter}) {
    Policy always(root, policy);
    FUZZ_CHECK(every_match(root, text, true) == separate);
    FUZZ_CHECK(every_match(root, text, false) == separate);
  }
  varnek_fuzz::check_free(&root, before);

  // trovex writes the same bytes with the memo, or the filter, from the first step.
  varnek_fuzz::Run plain_run;
  {
    Policy never(root, Forced::kProgram);
    plain_run = varnek_fuzz::run(pattern, mask, text);
  }
  for (Forced policy : {Forced::kMemo, Forced::kFilter}) {
    Policy always(root, policy);
    const varnek_fuzz::Run run = varnek_fuzz::run(pattern, mask, text);
    FUZZ_CHECK(run.status == plain_run.status && run.out == plain_run.out && run.err == plain_run.err);
  }
  FUZZ_CHECK(heap_bytes_in_use() == before);
  return 0;
}
