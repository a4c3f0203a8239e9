#!/usr/bin/env bash
# Cut into many blocks and filtered by GNU parallel, the output must equal one
# trovex run byte for byte.   run.sh [TROVEX]   (default: build/bin/trovex)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
trovex=${1:-$src/build/bin/trovex}
[ -x "$trovex" ] || { echo "no trovex at $trovex"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Several MB of lines: names to swap, runs for empty matches, empty lines,
# a few long lines, bytes 0x80-0xFF and NUL bytes.
awk 'BEGIN {
  srand(11)
  for (i = 0; i < 60000; i++) {
    r = int(rand() * 10)
    if (r == 0) print ""
    else if (r == 1) { s = ""; for (j = 0; j < 300; j++) s = s "xy"; print s }
    else if (r == 2) printf "caf\351 %d\000tail Ada Lovelace\n", i
    else printf "%d: Ada Lovelace and Alan Turing met %s\n", i, substr("xxxxxxxx", 1, r)
  }
}' > "$work/in"
size=$(wc -c < "$work/in")
[ "$size" -gt 3000000 ] || { echo "input too small: $size bytes"; exit 1; }

check() {
  "$trovex" "$1" "$2" < "$work/in" > "$work/one"
  # -q: the pattern and the mask reach trovex as they are, not through a shell.
  parallel --will-cite -q --pipe --block 256k -k "$trovex" "$1" "$2" < "$work/in" > "$work/many"
  cmp "$work/one" "$work/many" || { echo "outputs differ for $1 -> $2"; exit 1; }
  [ "$(wc -c < "$work/one")" -gt 0 ] || { echo "no output for $1"; exit 1; }
}
check '([A-Za-z]+) ([A-Z][a-z]+)' '\2, \1'
check 'x*' '-'
check '^[0-9]+' '\R#'
echo "parallel test passed on $size bytes"
