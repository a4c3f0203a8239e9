// The one-call replace-all against the per-match loop over the public
// calls: any pattern, mask and text, with the output given in pieces of any
// size; the same bytes, the same fault at the same place.
#include <string>

#include "fuzz/checks.h"

namespace {

// The bytes written before a fault stay in out, so the two ways can be compared on where they
// stopped as well as on the status.
struct Result {
  int16_t status;
  std::string out;
};

// The reference: only the first search uses the caller's bol, since later ones start inside the
// line.
Result per_match(const PatNode *root, const char *mask, const std::string &text, int bol) {
  Result r{PAT_OK, ""};
  const char *pos = text.data(), *const end = pos + text.size();
  while (pos < end) {
    PatMatch m;
    const int16_t found = pat_search_len(root, pos, static_cast<size_t>(end - pos), bol, &m);
    bol = 0;
    if (found == PAT_NOMATCH) break;
    if (found != PAT_OK) return {found, r.out};
    // The text before a match goes out before its replacement is built, so a fault in the mask
    // still leaves that text in the result.
    r.out.append(pos, m.start[0]);
    char *replacement = nullptr;
    size_t len = 0;
    const int16_t built = pat_replace_len(mask, m, &replacement, &len);
    if (built != PAT_OK) return {built, r.out};
    r.out.append(replacement, len);
    heap_free(replacement);
    pos = m.end[0];
    // An empty match takes the next byte along, or the same spot would match forever: with mask
    // "-" and an empty match at each byte, "ab" gives "-a-b", with no search at the end.
    if (m.end[0] == m.start[0] && pos < end) r.out += *pos++;
  }
  r.out.append(pos, end);
  return r;
}

Result one_call(const PatNode *root, const char *mask, const std::string &text, int bol, size_t chunk) {
  PatReplaceAll all;
  FUZZ_CHECK(pat_replace_all_begin(&all, root, mask, text.data(), text.size(), bol) == PAT_OK);
  Result r{PAT_FULL, ""};
  for (int calls = 0; r.status == PAT_FULL; ++calls) {
    FUZZ_CHECK(calls < 1000000);
    // The room grows past chunk only when whole is set and need is larger.
    const size_t room = all.whole != 0 && all.need > chunk ? all.need : chunk;
    std::string buf(room, '\0');
    size_t written = 0;
    r.status = pat_replace_all(&all, buf.data(), room, &written);
    FUZZ_CHECK(written <= room);
    r.out.append(buf, 0, written);
    // A full return without progress must ask for more room, or the loop would repeat the same
    // call.
    if (r.status == PAT_FULL && written == 0) FUZZ_CHECK(all.need > room);
  }
  FUZZ_CHECK(pat_replace_all_end(&all) == PAT_OK);
  return r;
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
  const int bol = knobs & 1;
  // Bits 1 to 5 give 1 to 32 bytes: knobs 0x000B means bol 1 and chunk 6.
  const size_t chunk = 1 + ((knobs >> 1) & 0x1F);
  const Result want = per_match(root, mask.c_str(), text, bol);
  for (size_t room : {chunk, size_t{1} << 16}) {
    const Result got = one_call(root, mask.c_str(), text, bol, room);
    FUZZ_CHECK(got.status == want.status);
    FUZZ_CHECK(got.out == want.out);
  }
  varnek_fuzz::check_free(&root, before);
  return 0;
}
