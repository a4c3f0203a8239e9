// Notes on habits from sed and perl that mean something else here. The
// pattern is read by the compiler's rules for escapes, sets and bounded
// repeats, and the mask element by element as the replacement builder reads
// it, so that an escaped backslash or a set is never taken for an escape it
// only resembles. Nothing is compiled and nothing allocated: a caller that
// has compiled the pattern, with every allocation accounted for, adds none.
#include <cstdint>

#include "bytes.h"
#include "nodes.h"

using namespace varnek;

// The replacement builder's reading of a slice (replace.cpp).
const char *parse_slice(const char *p, int64_t *first, int64_t *last);

namespace {

// The kinds of note, each with its one text; a kind is noted once.
enum Kind : int {
  kSpaceLetter, kNotSpaceLetter, kDigitLetter, kNotDigitLetter, kWordLetter, kNotWordLetter, kEscapeLetter,
  kEscapedParen, kBackspace,
  kClassAlpha, kClassDigit, kClassAlnum, kClassUpper, kClassLower, kClassSpace, kClassBlank, kClassPunct,
  kClassPrint, kClassGraph, kClassCntrl, kClassXdigit,
  kSetEscape, kBraceCount,
  kMaskUpper, kMaskUpperFirst, kMaskLowerFirst, kMaskEnd, kMaskLower, kMaskDollar, kMaskAlternatives,
  kKinds
};
static_assert(int{kKinds} <= int{PAT_NOTES_MAX} && int{kKinds} <= 64);

#define CLASS_TEXT(name, what, how)                                                                  \
  "[:" name ":] in a set is the bytes of its name, and its ] ends the set: there are no named classes; " \
  "for " what " write " how

constexpr const char *kTexts[kKinds] = {
  "\\s in a pattern is the letter s; for a blank or a tab write ( |\\t), a group, which takes a capture number",
  "\\S in a pattern is the letter S; for a byte other than a blank write [^ ], with a tab typed into the set "
  "to leave tabs out too",
  "\\d in a pattern is the letter d; for a digit write [0-9]",
  "\\D in a pattern is the letter D; for a byte other than a digit write [^0-9]",
  "\\w in a pattern is the letter w; for a letter, digit or underscore write [A-Za-z0-9_]",
  "\\W in a pattern is the letter W; for a byte other than a letter, digit or underscore write [^A-Za-z0-9_]",
  "\\e in a pattern is the letter e; for the escape byte write \\x1b",
  "\\( and \\) in a pattern are the bytes ( and ); a group is written ( ), and [(] or [)] is the byte "
  "without this note",
  "\\b in a pattern is a backspace, not a word boundary, which patterns do not have: match the byte beside "
  "the word, [^A-Za-z0-9_], and write it back from a capture; \\x08 is a backspace without this note",
  CLASS_TEXT("alpha", "a letter", "[A-Za-z]"),
  CLASS_TEXT("digit", "a digit", "[0-9]"),
  CLASS_TEXT("alnum", "a letter or digit", "[A-Za-z0-9]"),
  CLASS_TEXT("upper", "an upper-case letter", "[A-Z]"),
  CLASS_TEXT("lower", "a lower-case letter", "[a-z]"),
  CLASS_TEXT("space", "white space", "( |\\t|\\r|\\n|\\x0b|\\x0c), a group, which takes a capture number"),
  CLASS_TEXT("blank", "a blank or a tab", "( |\\t), a group, which takes a capture number"),
  CLASS_TEXT("punct", "a punctuation byte", "[!-/:-@[-`{-~]"),
  CLASS_TEXT("print", "a printable byte", "[ -~]"),
  CLASS_TEXT("graph", "a printable byte but the blank", "[!-~]"),
  CLASS_TEXT("cntrl", "a control byte", "[^ -~], which takes the bytes from 0x80 on too"),
  CLASS_TEXT("xdigit", "a hex digit", "[0-9A-Fa-f]"),
  "a backslash in a set is a member and escapes nothing: [ \\t] holds a blank, a backslash and a t; escapes "
  "work outside sets, as in ( |\\t), or type the byte itself into the set",
  "a count written x{3} or x{2,5} is those bytes in a pattern; write x\\{3\\} or x\\{2,5\\} (up to 255)",
  "\\U in a mask is the letter U; to upper-case a capture write \\+1 (\\+0 the whole match), one reference "
  "at a time",
  "\\u in a mask is the letter u; \\=1 writes capture 1 with its first letter upper-case and the rest "
  "lower-case",
  "\\l in a mask is the letter l; \\-1 writes capture 1 lower-case, the whole of it",
  "\\E in a mask is the letter E; a case change (\\+1 \\-1 \\=1) covers its one reference, so there is "
  "nothing to end",
  "\\L in a mask is the letter L except first in a mask alternative, where it pads the text to the match's "
  "width; to lower-case a capture write \\-1",
  "$1 to $9 in a mask are a dollar and a digit; a capture is written \\1 to \\9 (\\0 the whole match)",
  "the mask has more alternatives, split at |, than the pattern, so the last ones are never used; a bar "
  "meant as a byte is written \\|",
};

#undef CLASS_TEXT

constexpr const char *kClassNames[] = {"alpha", "digit", "alnum", "upper", "lower", "space",
                                       "blank", "punct", "print", "graph", "cntrl", "xdigit"};

unsigned char byte_at(const char *p) { return static_cast<unsigned char>(*p); }

struct Notes {
  PatNote *out;
  size_t cap;
  size_t count = 0;
  uint64_t seen = 0;

  void add(Kind kind, const char *at, bool in_mask) {
    const uint64_t bit = uint64_t{1} << kind;
    if ((seen & bit) != 0) return;
    seen |= bit;
    if (count < cap) out[count] = PatNote{kTexts[kind], at, in_mask ? 1 : 0};
    ++count;
  }
};

// The class named by the `len` bytes at `name`, or -1.
int class_kind(const char *name, size_t len) {
  for (size_t i = 0; i < sizeof kClassNames / sizeof kClassNames[0]; ++i) {
    const char *known = kClassNames[i];
    size_t k = 0;
    while (k < len && known[k] != '\0' && known[k] == name[k]) ++k;
    if (k == len && known[k] == '\0') return kClassAlpha + static_cast<int>(i);
  }
  return -1;
}

// A named class that the set's members from `first` to its closing `close`
// end with, as `[:digit:`, whose `]` closed the set; or the members `:digit:`
// of a set written `[:digit:]`.
void note_class(const char *open, const char *first, const char *close, Notes &notes) {
  if (close - first < 3 || close[-1] != ':') return;
  const char *name_end = close - 1;
  const char *name = name_end;
  while (name > first && is_lower(byte_at(name - 1))) --name;
  const bool bracketed = name - first >= 2 && name[-1] == ':' && name[-2] == '[';
  const bool whole = name - first == 1 && name[-1] == ':' && first == open + 1;
  if (!bracketed && !whole) return;
  const int kind = class_kind(name, static_cast<size_t>(name_end - name));
  if (kind >= 0) notes.add(static_cast<Kind>(kind), bracketed ? name - 2 : open, false);
}

// A set at p, its '['; returns the byte after its closing ']'. The members
// end at the first ']' after the first one, as the compiler reads them: a
// range never ends in ']'.
const char *read_set(const char *p, Notes &notes) {
  const char *open = p;
  const char *first = p + 1;
  if (*first == '^') ++first;
  const char *close = *first == ']' ? first + 1 : first;
  while (*close != '\0' && *close != ']') ++close;
  if (*close == '\0') return close;  // not a set: the compile refused it
  for (const char *m = first; m < close; ++m) {
    if (*m != '\\') continue;
    if (m + 1 < close && m[1] == '\\') {
      ++m;  // a doubled backslash means a backslash in either syntax
    } else if (m + 1 < close || close[1] == ']') {
      notes.add(kSetEscape, m, false);  // `[\]]` too: the first ']' closed the set
    }
  }
  note_class(open, first, close, notes);
  return close + 1;
}

// A count in braces, {n} {n,} {n,m} or {,m}, at p's '{'.
bool brace_count(const char *p) {
  const char *q = p + 1;
  bool digits = false;
  for (; is_digit(byte_at(q)); ++q) digits = true;
  if (*q == ',') {
    for (++q; is_digit(byte_at(q)); ++q) digits = true;
  }
  return digits && *q == '}';
}

// Reads the pattern; returns the number of its top-level alternatives: the
// bars outside groups, where a ')' with no '(' is a byte.
long read_pattern(const char *p, uint16_t opts, Notes &notes) {
  const bool escapes = pat_opt(opts, OPT_ESCAPES), case_switch = pat_opt(opts, OPT_CASE_SWITCH);
  long alternatives = 1, depth = 0;
  while (*p != '\0') {
    if (*p == '[') {
      p = read_set(p, notes);
      continue;
    }
    if (*p == '(') ++depth;
    if (*p == ')' && depth > 0) --depth;
    if (*p == '|' && depth == 0) ++alternatives;
    if (*p == '{' && brace_count(p)) notes.add(kBraceCount, p, false);
    if (*p != '\\') {
      ++p;
      continue;
    }
    const unsigned char e = byte_at(p + 1);
    if (e == '\0') break;
    if (e == '{') {
      // A bounded repeat, up to its '\}'.
      p += 2;
      while (*p != '\0' && !(p[0] == '\\' && p[1] == '}')) ++p;
      if (*p != '\0') p += 2;
      continue;
    }
    if (escapes && is_esc_letter(e)) {
      if (e == 'b') notes.add(kBackspace, p, false);
      p += 2;
      if ((e == 'x' || e == 'X') && hex_pair(p) >= 0) p += 2;
      continue;
    }
    if (!(case_switch && (e == '<' || e == '>')) && !is_digit(e)) {
      switch (e) {
        case 's': notes.add(kSpaceLetter, p, false); break;
        case 'S': notes.add(kNotSpaceLetter, p, false); break;
        case 'd': notes.add(kDigitLetter, p, false); break;
        case 'D': notes.add(kNotDigitLetter, p, false); break;
        case 'w': notes.add(kWordLetter, p, false); break;
        case 'W': notes.add(kNotWordLetter, p, false); break;
        case 'e': notes.add(kEscapeLetter, p, false); break;
        case '(':
        case ')': notes.add(kEscapedParen, p, false); break;
        default: break;
      }
    }
    p += 2;
  }
  return alternatives;
}

// One alternative of the mask, from `p` up to `limit` (where the next one
// begins; null for the last), element by element as the builder reads it.
void read_mask_alternative(const char *p, const char *limit, uint16_t opts, Notes &notes) {
  const bool alt_masks = pat_opt(opts, OPT_ALT_MASKS), escapes = pat_opt(opts, OPT_ESCAPES);
  const bool case_mods = pat_opt(opts, OPT_CASE_MODS), slices = pat_opt(opts, OPT_SLICES);
  const bool justify = pat_opt(opts, OPT_JUSTIFY);
  if (justify && p[0] == '\\' && (p[1] == 'L' || p[1] == 'C' || p[1] == 'R')) p += 2;
  while (*p != '\0' && (limit == nullptr || p < limit) && !(alt_masks && *p == '|')) {
    if (*p != '\\') {
      if (*p == '$' && p[1] >= '1' && p[1] <= '9') notes.add(kMaskDollar, p, true);
      ++p;
      continue;
    }
    const unsigned char e = byte_at(p + 1);
    if (e == '\0') return;
    if (is_digit(e) || (alt_masks && e == '|')) {
      p += 2;
      continue;
    }
    if (escapes && is_esc_letter(e)) {
      p += 2;
      if (e == 'x' || e == 'X')
        for (int i = 0; i < 2 && *p != '\0'; ++i) ++p;
      continue;
    }
    const char *q = p + 1;
    if (case_mods && (*q == '+' || *q == '-' || *q == '=' || *q == '_')) ++q;
    if (slices) {
      int64_t first = 0, last = 0;
      q = parse_slice(q, &first, &last);
      if (q == nullptr) return;  // where the builder stops with PAT_ERANGE
    }
    if (is_digit(byte_at(q))) {
      p = q + 1;
      continue;
    }
    switch (e) {
      case 'U': notes.add(kMaskUpper, p, true); break;
      case 'u': notes.add(kMaskUpperFirst, p, true); break;
      case 'l': notes.add(kMaskLowerFirst, p, true); break;
      case 'E': notes.add(kMaskEnd, p, true); break;
      case 'L':
        if (justify) notes.add(kMaskLower, p, true);
        break;
      default: break;
    }
    p += 2;
  }
}

// The mask's alternatives as the builder selects them: a bar after a
// backslash is a byte, any other bar begins the next alternative.
void read_mask(const char *mask, long pattern_alternatives, uint16_t opts, Notes &notes) {
  if (!pat_opt(opts, OPT_ALT_MASKS)) {
    read_mask_alternative(mask, nullptr, opts, notes);
    return;
  }
  const char *start = mask;
  for (long index = 0;; ++index) {
    const char *q = start;
    while (*q != '\0' && *q != '|') q += (q[0] == '\\' && q[1] == '|') ? 2 : 1;
    read_mask_alternative(start, *q == '|' ? q : nullptr, opts, notes);
    if (*q != '|') return;
    if (index + 1 == pattern_alternatives) notes.add(kMaskAlternatives, q, true);
    start = q + 1;
  }
}

}  // namespace

extern "C" int16_t pat_notes(const char *pattern, const char *mask, PatNote *notes, size_t cap, size_t *count) {
  if (pattern == nullptr || count == nullptr || (notes == nullptr && cap != 0)) return PAT_ENULL;
  *count = 0;
  if (*pattern == '\0') return PAT_EMPTY;
  const uint16_t opts = pat_opts_now();
  Notes found{notes, cap};
  const long alternatives = read_pattern(pattern, opts, found);
  if (mask != nullptr) read_mask(mask, alternatives, opts, found);
  *count = found.count;
  return PAT_OK;
}
