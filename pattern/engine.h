// Entry points for the programs' hot loops, beside the public ones in varnek.h.
#ifndef VARNEK_ENGINE_H
#define VARNEK_ENGINE_H

#include <cstddef>

#include "varnek.h"

// The first position in the len bytes at text at which a match might begin,
// in whatever lines those bytes hold: text itself when the pattern cannot
// tell (an alternative with '^', or one that may match empty), null when a
// match can begin nowhere. Lines before the one it points into hold no match.
const char *pat_first_candidate(const PatNode *pattern, const char *text, size_t len);

// pat_replace_len into the caller's buffer: *len receives the length, and
// the text (without a NUL) is written only when it fits in cap bytes; when
// it does not, nothing is written and the caller asks again with room for
// *len bytes. A bad hex escape is found only while writing.
int16_t pat_replace_into(const char *mask, const PatMatch &match, char *buf, size_t cap, size_t *len);

#endif
