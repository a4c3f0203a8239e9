/* VARNEK: pattern matching and replacement for lines of 8-bit text.
 *
 * The one public header, for C (C11) and C++. A caller compiles a pattern
 * once, searches any number of texts with it, builds a replacement text after
 * each successful search, and releases the pattern. Every operation but
 * pat_options and pat_status_message returns a status; nothing is printed and
 * nothing is thrown. pat_notes says where a pattern or a mask reads otherwise
 * than the writer of a sed or perl expression would expect.
 *
 * Threads: any number of threads may search one pattern at once, each with
 * its own PatMatch and PatSeries. A search changes nothing of the compiled
 * pattern that another reads; the one thing it may add, the start filter
 * that the pattern's first search that reads its starts builds (see
 * pat_search), is
 * built aside and published whole, once. Every operation may be called
 * from any thread at any time, and a replacement text may be released by
 * another thread than the one that built it; only pat_free must wait until
 * no thread searches the pattern.
 * The heap count covers every thread and is exact once they have stopped.
 * The option table is one for the process: see pat_options. */
#ifndef VARNEK_H
#define VARNEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records ------------------------------------------------------------ */

/* 256 bits, one per byte value: bit (c % 8) of bits[c / 8]. */
typedef struct PatSet {
  unsigned char bits[32];
} PatSet;

struct PatNode;
struct PatPlan;  /* the root's search plan; private to the library */

/* What a node holds beside its kind, one field per use:
 *   value  'R' minimum length; 'L' 'I' the byte; 'S' 'C' the capture number
 *   min    '*' minimum count          max  '*' maximum count, 0 = no bound
 *   set    '[' '!' the bitmap
 *   chain  '|' the next alternative; '(' '1'..'9' the group's branch chain
 *   plan   'R' the search plan, or null for a root built by hand */
typedef struct PatArg {
  int16_t value;
  uint8_t min;
  uint8_t max;
  PatSet *set;
  struct PatNode *chain;
  struct PatPlan *plan;
} PatArg;

/* One node of a compiled pattern; every node is its own heap block. */
typedef struct PatNode {
  int16_t kind;          /* a character code, see nodes.h; -1 when fresh */
  PatArg arg;
  struct PatNode *next;  /* the following node of the same sequence */
} PatNode;

/* A search's result. Positions point into the searched text, ends are
 * exclusive; index 0 is the whole match, 1..9 the captures. A null start
 * means the capture was not set. alt is the top-level alternative that
 * matched, counted from 0; -1 when cleared. */
typedef struct PatMatch {
  int16_t alt;
  const char *start[10];
  const char *end[10];
} PatMatch;

/* ---- status codes ------------------------------------------------------- */

enum {
  PAT_OK       = 0,
  PAT_EMPTY    = 1,   /* compile: the pattern is empty */
  PAT_NOMATCH  = 1,   /* search: no match in the text */
  PAT_ESET     = 2,   /* a set without its closing ']' */
  PAT_ECLOSURE = 3,   /* a repeat with nothing to repeat */
  PAT_ERANGE   = 4,   /* a malformed bounded repeat; a malformed slice in a mask */
  PAT_EBOUND   = 5,   /* a repeat count above 255 */
  PAT_EPAREN   = 6,   /* a group without its closing ')' */
  PAT_EESCAPE  = 7,   /* a backslash as the last byte */
  PAT_EHEX     = 8,   /* a hex escape without two hex digits */
  PAT_ECAPTURE = 9,   /* '\0' in a pattern; a capture reference while captures are off */
  PAT_ENULL    = 10,  /* a required argument is null */
  PAT_ENOMEM   = 11,  /* the heap has no block of the size asked for */
  PAT_ECORRUPT = 12,  /* a structure the library did not build */
  PAT_ELIMIT   = 13,  /* compile: nested too deep, or too many alternatives */
  PAT_FULL     = 14   /* replace-all: the output buffer is full; call again */
};

/* ---- option flags: bit numbers for pat_options, all on at start ---------- */

enum {
  OPT_ESCAPES       = 0,   /* \b \t \r \n \xhh in patterns and masks */
  OPT_MASK_CAPTURES = 1,   /* masks may quote captures 1..9 */
  /* 2..5 are reserved: they can be set and cleared and change nothing */
  OPT_ANCHORS       = 6,   /* ^ and $ are anchors */
  OPT_CASE_SWITCH   = 7,   /* \< and \> switch the case mode */
  OPT_CASE_MODS     = 8,   /* the modifiers + - = _ in capture references */
  OPT_SLICES        = 9,   /* slices (n,m) in capture references */
  OPT_JUSTIFY       = 10,  /* \L \C \R at the start of a mask alternative */
  OPT_ALT_MASKS     = 11   /* one mask alternative per top-level alternative */
};

/* ---- operations --------------------------------------------------------- */

/* Compiles `pattern` into *out (the caller owns it until pat_free). On a
 * syntax error *out is null and *errpos points at the fault in `pattern`;
 * on success *errpos is null. */
int16_t pat_compile(const char *pattern, PatNode **out, const char **errpos);

/* Finds the leftmost match of `pattern` in the NUL-terminated `text`; a '^'
 * holds at the text's first byte only when at_line_start is nonzero.
 * PAT_OK fills *match. After PAT_NOMATCH alt is -1 and start[0] and end[0]
 * are null; the captures then hold what the trials that ran left, which is
 * not defined further: read them only after PAT_OK.
 *
 * Time: for a pattern without back-references (pat_linear says 1), a search
 * costs at most a constant times n * (nodes + the sum of the upper bounds of
 * its bounded repeats), n the text's length; with back-references at most
 * n times that, and no more than without them where the captures they read
 * hold the same bytes at every start. A search whose repeats have worked
 * more than 4,096 steps plus one per 4 bytes of its text (a repeat's run
 * a step per byte, a repeat of a group one more per iteration) reads where
 * a match can begin, by one pass backwards over the text from its end to
 * the start being tried, at about a table load per byte, and from then on
 * tries no other start: n / 8 bytes from
 * malloc for those places, and up to about 2 MB for the pass's states,
 * released when it ends. Past 4,096 steps plus 32 per byte it takes a memo
 * of explored states from malloc: per repeat of the pattern about n / 8
 * bytes, n / 8 more for a repeat of a set or a letter and for each capture
 * in what follows the repeat in its sequence, 16 bytes per byte of text for
 * a repeat of a group (8 when it is bounded), plus up to about 100 bytes
 * each time a state ends in a match or attempts a capture, and never more
 * than 1 GiB; it is released before the call returns. The first search of a
 * pattern that reads its starts builds the pattern's start filter, 18 KB
 * (up to 64 byte positions: a letter, a set, '.', a back-reference) to
 * 270 KB (256) of the counted heap, kept with the pattern until pat_free; a
 * pattern of more positions, or with an alternative that matches the empty
 * text, has none, and its searches try every start. Without that memory the
 * search goes on without the memo or the filter: the same result, slower. */
int16_t pat_search(const PatNode *pattern, const char *text, int at_line_start, PatMatch *match);

/* As pat_search on the `len` bytes at `text`, which need no terminating NUL;
 * for a caller that knows the length. */
int16_t pat_search_len(const PatNode *pattern, const char *text, size_t len, int at_line_start,
                       PatMatch *match);

/* A series of searches of one text, from successive places in it, as a
 * filter replaces every match of a line: what one search learnt of the text
 * serves the next, so that the whole series costs what one search costs
 * (see pat_search). The fields are the library's own; a series needs no
 * memory of its own until its work passes a multiple of the text's length,
 * and pat_series_end releases whatever it took. The text must stay unchanged
 * and in place until then. */
typedef struct PatSeries {
  const struct PatNode *pattern;
  const char *text;
  size_t len;
  int64_t credit;
  int64_t required;
  void *memo;
} PatSeries;

/* Begins a series of searches of the `len` bytes at `text`. PAT_ENULL or
 * PAT_ECORRUPT as pat_search; the series must be ended even then. */
int16_t pat_series_begin(PatSeries *series, const PatNode *pattern, const char *text, size_t len);

/* As pat_search_len on the text's bytes from offset `from` to its end
 * (PAT_NOMATCH when `from` is at or past the end). */
int16_t pat_series_search(PatSeries *series, size_t from, int at_line_start, PatMatch *match);

/* Releases what the series took; it may then be begun again. */
int16_t pat_series_end(PatSeries *series);

/* *linear becomes 1 when every search of `pattern` is linear as pat_search
 * says (a compiled pattern without back-references), 0 otherwise: for a
 * caller that takes patterns from others and must not let one stall it. */
int16_t pat_linear(const PatNode *pattern, int *linear);

/* Builds the replacement for `match` from `mask` into *out, a heap block the
 * caller releases with heap_free. After any other status the caller owns nothing. */
int16_t pat_replace(const char *mask, PatMatch match, char **out);

/* As pat_replace, and *len receives the text's length, which counts any NUL
 * bytes that the mask put into it. */
int16_t pat_replace_len(const char *mask, PatMatch match, char **out, size_t *len);

/* Every match in a text replaced in one call, or in several when the output
 * does not fit: exactly as trovex filters one piece of a line (no NUL bytes
 * are looked for here). After each match the search goes on from its end;
 * after an empty match the byte at its place is copied and the search goes
 * on one byte further; only the first search may meet the text's start as
 * a line's start, and only when at_line_start is nonzero. The searches form
 * one series (see pat_series_begin), and nothing is allocated per match.
 * The fields are the library's own but for these, read after a status:
 *   whole      PAT_FULL: nonzero when what did not fit is a replacement,
 *              which needs `need` bytes of room at once; zero when it is
 *              text, of which any room takes some
 *   need       PAT_FULL: the room the next step needs
 *   in_search  another status: nonzero when the search failed, zero when
 *              the replacement did */
typedef struct PatReplaceAll {
  PatSeries series;
  const char *mask;
  size_t plain;
  size_t pos;
  size_t at;
  PatMatch match;
  size_t mask_done;
  int at_line_start;
  int compiled;
  int step;
  int found;
  int whole;
  int in_search;
  size_t need;
} PatReplaceAll;

/* Begins replacing every match of `pattern` in the `len` bytes at `text` by
 * what `mask` yields for it. PAT_ENULL or PAT_ECORRUPT for a faulty pattern
 * or text; pat_replace_all then returns the same once it searches, so that
 * a caller may treat both alike. It must be ended even then. */
int16_t pat_replace_all_begin(PatReplaceAll *all, const PatNode *pattern, const char *mask, const char *text,
                              size_t len, int at_line_start);

/* Writes the next part of the result into the `cap` bytes at `out` and the
 * count of them into *written:
 *   PAT_OK    the result is complete;
 *   PAT_FULL  the buffer is full: call again with room for at least `need`
 *             bytes; the work goes on where it stopped, nothing is searched
 *             twice;
 *   another   the search or the replacement of a match failed (see
 *             in_search; PAT_ENOMEM for a replacement longer than size_t
 *             counts); what was written holds the text up to that match,
 *             which is all a filter keeps of its line.
 * A replacement is measured as it is written; one that did not fit is
 * written again, whole, by the next call. The bytes past *written are not
 * part of the result: such a replacement may have begun there. */
int16_t pat_replace_all(PatReplaceAll *all, char *out, size_t cap, size_t *written);

/* Releases what the replace-all took (its series' memory). */
int16_t pat_replace_all_end(PatReplaceAll *all);

/* Releases *pattern and nulls it; a null *pattern is fine. PAT_ENULL when
 * `pattern` itself is null, PAT_ECORRUPT for a structure the library did not build. */
int16_t pat_free(PatNode **pattern);

/* Turns off the flags named in `clear` and on those named in `set` (a flag in
 * both ends up on); bits 12..15 are ignored. Returns the new mask of the
 * twelve flags; pat_options(0, 0) only reads it.
 *
 * Any thread may call it at any time, and calls from two threads at once
 * lose neither change. Each pat_compile reads the table once as it begins,
 * and each replacement once for all of its work, so a change from another
 * thread applies to the whole of a compile or replacement under way or to
 * none of it; searches read no flag. The table is shared: a change affects
 * every thread's later compiles and replacements. Threads that need other
 * flags than the rest set them before the others start, or change only
 * flags that no other thread's patterns and masks depend on. */
uint16_t pat_options(uint16_t set, uint16_t clear);

/* The heap's ordinary release, for replacement texts. */
void heap_free(void *block);

/* ---- messages ----------------------------------------------------------- */

/* The operation a status came from: a code may mean one thing from a compile
 * and another from a replacement (4 is a malformed bounded repeat or a
 * malformed slice). */
enum {
  PAT_FOR_COMPILE = 0,  /* pat_compile */
  PAT_FOR_SEARCH  = 1,  /* pat_search, pat_search_len, the series, pat_linear,
                           pat_free, pat_replace_all_begin, and pat_replace_all
                           when in_search is nonzero */
  PAT_FOR_REPLACE = 2   /* pat_replace, pat_replace_len, and pat_replace_all
                           when in_search is zero */
};

/* The message for `status` as `operation` returned it, one line without a
 * newline: a static text, never null, the same from every thread. A status
 * that the operation never returns gives "unknown compile status" and the
 * like; an unknown operation gives "unknown operation". */
const char *pat_status_message(int operation, int16_t status);

/* ---- notes on habits from other tools ----------------------------------- */

/* One note: `text` says what a construct means here and how to write what
 * was likely meant, in one line without a newline (a static text, never
 * null); `at` points at the construct's first place, in the pattern, or in
 * the mask when in_mask is nonzero. */
typedef struct PatNote {
  const char *text;
  const char *at;
  int in_mask;
} PatNote;

/* No pattern and mask give more notes than this. */
enum { PAT_NOTES_MAX = 32 };

/* Reads `pattern` as pat_compile reads it and `mask` (null: none) as
 * pat_replace reads it, with the option flags as they stand, and writes into
 * the first `cap` records at `notes` a note for each habit from sed or perl
 * that they follow and that means something else here: \s \S \d \D \w \W
 * \e \( \) \b, a named class [[:digit:]], a backslash inside a set, a
 * count without backslashes x{3} in the pattern; \U \u \l \E, a \L that
 * does not justify, $1 to $9, and more alternatives than the pattern has in
 * the mask. Each kind of note comes once, at its first place, in the order
 * of those places, the pattern's first; *count receives how many there are,
 * which may be more than cap. `\\s` is a backslash and an s, and `[\s]` a
 * set of a backslash and an s: each is read as the compiler reads it.
 *
 * PAT_OK, or PAT_EMPTY for an empty pattern; PAT_ENULL when `pattern` or
 * `count` is null, or `notes` is null while cap is not 0. Nothing is compiled
 * and nothing allocated, so a pattern that pat_compile refuses gets the notes
 * of what is read as above: call it once the pattern has compiled. Notes
 * change nothing: the pattern matches and the mask yields what they would
 * without them. */
int16_t pat_notes(const char *pattern, const char *mask, PatNote *notes, size_t cap, size_t *count);

#ifdef __cplusplus
}
#endif

#endif
