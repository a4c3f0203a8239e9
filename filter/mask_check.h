/* The mask read before any input, so that a fault in it stops the run
 * before a byte is read or written, as a bad command stops sed. */
#ifndef VARNEK_FILTER_MASK_CHECK_H
#define VARNEK_FILTER_MASK_CHECK_H

#include "varnek.h"

// The first fault that the replacement builder meets in `mask` for a match
// of any top-level alternative of `pattern`, in their order, on a record
// with no captures set; PAT_OK when there is none. A fault that only a
// capture's text brings about, or in a part of the mask that no alternative
// selects, is left for the match that meets it.
int16_t mask_fault(const PatNode *pattern, const char *mask);

#endif
