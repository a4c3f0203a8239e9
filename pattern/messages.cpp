// Every status's message, by the operation that returned it: the one copy of
// these texts, which varnek.hpp and the programs' caret report read.
#include "varnek.h"

namespace {

// Turns an operation and a status into fixed text: pat_status_message picks the operation's table
// and lookup scans it. One status can need different words, as PAT_ERANGE is a closure range to a
// compile but a slice to a replacement, so the operation passed must be the one that returned the
// status. Every result is a string literal, never null, which the caller must not free.
struct Message {
  int16_t status;
  const char *text;
};

// The wording of the syntax errors is the system's own.
constexpr Message kCompile[] = {
  {PAT_OK,       "no error"},
  {PAT_EMPTY,    "empty pattern"},
  {PAT_ESET,     "malformed set [] seen"},
  {PAT_ECLOSURE, "invalid closure (nothing to apply it to)"},
  {PAT_ERANGE,   "malformed explicit closure range \\{n,m\\}"},
  {PAT_EBOUND,   "in \\{n,m\\} neither n nor m may be > 255"},
  {PAT_EPAREN,   "no terminating ) seen after ("},
  {PAT_EESCAPE,  "solitary \\ seen at end of pattern"},
  {PAT_EHEX,     "saw \\x<hh> where <h> is not a hex digit"},
  {PAT_ECAPTURE, "\\0 is not a valid capture specifier"},
  {PAT_ENULL,    "Null pointer passed to function."},
  {PAT_ENOMEM,   "Memory allocation failure."},
  {PAT_ECORRUPT, "Suspected heap corruption."},
  {PAT_ELIMIT,   "pattern too complex"},
};

// A status with no row here gets the search fallback, even where another table has words for it.
constexpr Message kSearch[] = {
  {PAT_OK,       "no error"},
  {PAT_NOMATCH,  "no match"},
  {PAT_ENULL,    "Null pointer passed to function."},
  {PAT_ENOMEM,   "Memory allocation failure."},
  {PAT_ECORRUPT, "Suspected heap corruption."},
};

constexpr Message kReplace[] = {
  {PAT_OK,       "no error"},
  {PAT_ERANGE,   "Malformed slice in replacement."},
  {PAT_EESCAPE,  "Isolated trailing \\ in replacement mask."},
  {PAT_EHEX,     "Bad hex escape in replacement."},
  {PAT_ECAPTURE, "Capture reference in replacement while captures are off."},
  {PAT_ENULL,    "Null pointer passed to function."},
  {PAT_ENOMEM,   "Insufficient memory to do replacement."},
  {PAT_FULL,     "Output buffer full; call again."},
};

// N is deduced from the array, so a table can gain rows with no count to update; the first row
// with the status wins.
template <size_t N>
const char *lookup(const Message (&table)[N], int16_t status, const char *otherwise) {
  for (const Message &row : table)
    if (row.status == status) return row.text;
  return otherwise;
}

}  // namespace

extern "C" const char *pat_status_message(int operation, int16_t status) {
  switch (operation) {
    case PAT_FOR_COMPILE: return lookup(kCompile, status, "unknown compile status");
    case PAT_FOR_SEARCH:  return lookup(kSearch, status, "unknown search status");
    case PAT_FOR_REPLACE: return lookup(kReplace, status, "unknown replacement status");
    // No table is read for an operation outside the three, so even PAT_OK gives this text instead
    // of "no error".
    default:              return "unknown operation";
  }
}
