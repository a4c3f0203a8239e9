// VARNEK for C++20: an owning varnek::Pattern over the C interface of varnek.h.
//
//   varnek::Pattern p("([A-Za-z]+) ([A-Za-z]+)");
//   if (auto m = p.search(line)) std::cout << p.replace(*m, "\\2, \\1");
//   std::string all = p.replace_all(line, "<\\0>");  // every match, as trovex does
//
// Threads: search, replace and replace_all change nothing in a Pattern, so any number of threads
// may use one at once; moving or destroying it must wait until none does. The option table is
// one for the process (see pat_options in varnek.h).
#ifndef VARNEK_HPP
#define VARNEK_HPP

#include "varnek.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnek {

// Faults travel as exceptions of this one type, never as a half-made object:
// a Pattern exists only once compiled, so its constructor has no other way to
// refuse, and replace hands back its text as the return value. status() is the
// library's code; a NUL byte inside a pattern or mask, which the C interface
// cannot see past, is refused with PAT_ENULL.
class Error : public std::runtime_error {
 public:
  static constexpr std::size_t npos = std::string::npos;

  Error(int16_t status, const std::string &message, std::size_t offset = npos)
      : std::runtime_error(offset == npos ? message : message + " (at byte " + std::to_string(offset) + ")"),
        status_(status), offset_(offset) {}

  int16_t status() const noexcept { return status_; }
  // Where in the pattern the compiler found the fault; npos for faults without a place.
  std::size_t offset() const noexcept { return offset_; }

 private:
  int16_t status_;
  std::size_t offset_;
};

// The library's messages (pat_status_message), by the operation that gave the status.
inline const char *compile_message(int16_t status) noexcept { return pat_status_message(PAT_FOR_COMPILE, status); }
inline const char *search_message(int16_t status) noexcept { return pat_status_message(PAT_FOR_SEARCH, status); }
inline const char *replace_message(int16_t status) noexcept { return pat_status_message(PAT_FOR_REPLACE, status); }

// One search's result. Its views point into the searched text, which must
// outlive the Match; nothing is copied.
class Match {
 public:
  // The top-level alternative of the pattern that matched, counted from 0.
  int alt() const noexcept { return raw_.alt; }
  // Group 0 is the whole match, 1 to 9 the captures; an unset capture is empty.
  std::string_view group(int k) const noexcept {
    if (!has(k)) return {};
    return {raw_.start[k], static_cast<std::size_t>(raw_.end[k] - raw_.start[k])};
  }
  std::string_view operator[](int k) const noexcept { return group(k); }
  // Whether group k was set; an empty capture is set, one never reached is not.
  bool has(int k) const noexcept { return k >= 0 && k <= 9 && raw_.start[k] != nullptr; }
  // Offset of the whole match in the searched text.
  std::size_t position() const noexcept { return static_cast<std::size_t>(raw_.start[0] - text_); }
  const PatMatch &raw() const noexcept { return raw_; }

 private:
  friend class Pattern;
  Match(const PatMatch &raw, const char *text) : raw_(raw), text_(text) {}
  PatMatch raw_;
  const char *text_;
};

// A compiled pattern, released when it goes out of scope; move-only.
class Pattern {
 public:
  explicit Pattern(const char *pattern) { compile(pattern); }
  explicit Pattern(const std::string &pattern) {
    check_no_nul(pattern, "NUL byte in pattern; write \\x00 for it");
    compile(pattern.c_str());
  }

  Pattern(Pattern &&other) noexcept : root_(other.root_) { other.root_ = nullptr; }
  Pattern &operator=(Pattern &&other) noexcept {
    if (this != &other) {
      release();
      root_ = other.root_;
      other.root_ = nullptr;
    }
    return *this;
  }
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;
  ~Pattern() { release(); }

  // The leftmost match in `text`, all of its bytes (NULs included); a '^'
  // holds at its first byte only when at_line_start is true.
  std::optional<Match> search(const std::string &text, bool at_line_start = true) const {
    return search_bytes(text.data(), text.size(), at_line_start);
  }
  std::optional<Match> search(const char *text, bool at_line_start = true) const {
    if (text == nullptr) throw Error(PAT_ENULL, search_message(PAT_ENULL));
    return search_bytes(text, std::strlen(text), at_line_start);
  }
  // The captures would point into a temporary that is gone.
  std::optional<Match> search(std::string &&, bool = true) const = delete;

  // The text that `mask` yields for `match`, NUL bytes from '\x00' included.
  // A fault in the mask throws Error with the replacement's status.
  static std::string replace(const Match &match, const std::string &mask) {
    check_no_nul(mask, "NUL byte in replacement mask; write \\x00 for it");
    return replace_checked(match.raw_, mask);
  }

  // Every match in `line` replaced, exactly as trovex filters one line: the
  // line is cut at NUL bytes, which are kept, and each piece is searched on
  // from the end of each match; only the first piece begins a line. After an
  // empty match the byte at its place is copied and the search goes on one
  // byte further. A fault in the mask throws Error, and nothing is returned.
  std::string replace_all(const std::string &line, const std::string &mask) const {
    check_no_nul(mask, "NUL byte in replacement mask; write \\x00 for it");
    std::string out;
    out.reserve(line.size());
    const char *piece = line.data();
    const char *const end = piece + line.size();
    for (bool first = true;; first = false) {
      const void *nul = std::memchr(piece, '\0', static_cast<std::size_t>(end - piece));
      const char *piece_end = nul ? static_cast<const char *>(nul) : end;
      replace_piece(piece, piece_end, first, mask, out);
      if (piece_end == end) break;
      out.push_back('\0');
      piece = piece_end + 1;
    }
    return out;
  }

  // Whether every search of this pattern takes time linear in its text:
  // true unless the pattern has back-references.
  bool linear() const noexcept {
    int linear = 0;
    return pat_linear(root_, &linear) == PAT_OK && linear != 0;
  }

  // The compiled root, for calls into varnek.h; still owned by this Pattern.
  const PatNode *get() const noexcept { return root_; }

 private:
  struct HeapText {
    void operator()(char *p) const noexcept { heap_free(p); }
  };

  void compile(const char *pattern) {
    const char *errpos = nullptr;
    int16_t status = pat_compile(pattern, &root_, &errpos);
    if (status == PAT_OK) return;
    bool placed = (status >= PAT_ESET && status <= PAT_ECAPTURE) || status == PAT_ELIMIT;
    throw Error(status, compile_message(status),
                placed && errpos ? static_cast<std::size_t>(errpos - pattern) : Error::npos);
  }

  void release() noexcept {
    pat_free(&root_);  // a pattern this class compiled is always released cleanly
    root_ = nullptr;
  }

  static void check_no_nul(const std::string &text, const char *message) {
    std::size_t at = text.find('\0');
    if (at != std::string::npos) throw Error(PAT_ENULL, message, at);
  }

  std::optional<Match> search_bytes(const char *text, std::size_t size, bool at_line_start) const {
    PatMatch m;
    int16_t status = pat_search_len(root_, text, size, at_line_start ? 1 : 0, &m);
    if (status == PAT_NOMATCH) return std::nullopt;
    if (status != PAT_OK) throw Error(status, search_message(status));
    return Match(m, text);
  }

  static std::string replace_checked(const PatMatch &m, const std::string &mask) {
    char *text = nullptr;
    std::size_t len = 0;
    int16_t status = pat_replace_len(mask.c_str(), m, &text, &len);
    if (status != PAT_OK) throw Error(status, replace_message(status));
    std::unique_ptr<char, HeapText> owned(text);
    return std::string(text, len);
  }

  // Ends a replace-all however the piece is left, an exception included.
  struct ReplaceAll {
    PatReplaceAll r;
    ReplaceAll(const PatNode *root, const char *mask, const char *from, const char *end, bool at_line_start) {
      pat_replace_all_begin(&r, root, mask, from, static_cast<std::size_t>(end - from), at_line_start ? 1 : 0);
    }
    ~ReplaceAll() { pat_replace_all_end(&r); }
    ReplaceAll(const ReplaceAll &) = delete;
    ReplaceAll &operator=(const ReplaceAll &) = delete;
  };

  // One piece through the library's replace-all, straight into `out`: room
  // for the piece's own length at first, twice as much each time it is full.
  // A replacement longer than a string can be fails as the library's own
  // blocks do, rather than as a size that wrapped round.
  void replace_piece(const char *from, const char *end, bool at_line_start, const std::string &mask,
                     std::string &out) const {
    ReplaceAll all(root_, mask.c_str(), from, end, at_line_start);
    std::size_t room = static_cast<std::size_t>(end - from) + 64;
    for (;; room = room <= out.max_size() / 2 ? room * 2 : out.max_size()) {
      const std::size_t used = out.size();
      if (room < all.r.need) room = all.r.need;
      if (room > out.max_size() - used) throw Error(PAT_ENOMEM, replace_message(PAT_ENOMEM));
      out.resize(used + room);
      std::size_t written = 0;
      const int16_t status = pat_replace_all(&all.r, &out[used], room, &written);
      out.resize(used + written);
      if (status == PAT_OK) return;
      if (status == PAT_FULL) continue;
      throw Error(status, all.r.in_search != 0 ? search_message(status) : replace_message(status));
    }
  }

  PatNode *root_ = nullptr;
};

}  // namespace varnek

#endif
