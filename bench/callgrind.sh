#!/usr/bin/env bash
# Instruction counts of trovex on the filter kit's cases, for comparing two builds (A/B).
# On a shared machine, wall-clock differences of a few percent are noise. Callgrind's Ir count
# is not: it repeats exactly run after run, so a small change shows up between builds.
#
#   bench/callgrind.sh TROVEX_BINARY KIT_DIR [CASE,CASE,...]
#
# KIT_DIR holds cases.tsv and corpus/ (from make_corpus.py; --scale 0.05 is enough, except that
# long.txt needs --scale 0.2 or more, so that one line is longer than 1 MB). Every case
# runs on a 1,000,000-byte slice of its corpus: cut after the last line end, or, when there
# is no line end, one line of exactly 1,000,000 bytes plus a newline. A corpus shorter than
# that (patho) is repeated first. Slices are cached in $SLICES (default KIT_DIR/corpus/1MB)
# and remade when the corpus is newer, so the same bytes feed both builds.
# Columns: case, Ir (instructions), Ir per input byte, and sha256 prefix of the output.
# If A and B do not write the same output, compare their Ir with care.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 TROVEX_BINARY KIT_DIR [CASE,CASE,...]" >&2; exit 2; }
trovex=$(realpath "$1") kit=$2 only=${3:-}
slices=${SLICES:-$kit/corpus/1MB}
size=1000000
export LC_ALL=C

slice() {  # corpus name -> path of its cached slice
    local src=$kit/corpus/$1.txt out=$slices/$1.txt
    if [[ ! -s $out || $src -nt $out ]]; then
        mkdir -p "$slices"
        local reps=$(( size / $(stat -c %s "$src") + 1 ))
        for ((i = 0; i < reps; i++)); do cat "$src"; done | head -c "$size" > "$out.tmp"
        local tail_bytes
        tail_bytes=$(tail -c 1 "$out.tmp" | od -An -tx1 | tr -d ' ')
        if [[ $tail_bytes != 0a ]]; then
            if [[ $(wc -l < "$out.tmp") -gt 0 ]]; then      # drop the partial last line
                truncate -s $(( $(stat -c %s "$out.tmp") - $(tail -n 1 "$out.tmp" | wc -c) )) "$out.tmp"
            else
                echo >> "$out.tmp"
            fi
        fi
        mv "$out.tmp" "$out"
    fi
    echo "$out"
}

echo "# trovex: $trovex"
echo "# slices: $slices"
printf '%-12s %15s %9s  %s\n' case Ir Ir/byte out
failed=0 seen=0
while IFS= read -r line; do
    [[ $line == \#* || $line == name$'\t'* || -z $line ]] && continue
    # split on every tab, keeping empty fields; pattern and mask go to trovex as raw text
    mapfile -d $'\t' -t f < <(printf '%s' "$line")
    name=${f[0]} corpus=${f[1]} pattern=${f[2]} mask=${f[3]}
    [[ -z $only || ,$only, == *,$name,* ]] || continue
    seen=$((seen + 1))
    input=$(slice "$corpus")
    log=$(mktemp)
    if valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$trovex" "$pattern" "$mask" < "$input" > /dev/null 2> "$log"; then
        ir=$(awk '/Collected :/ { print $NF }' "$log")
        out=$("$trovex" "$pattern" "$mask" < "$input" | sha256sum | cut -c1-12)
        awk -v n="$name" -v ir="$ir" -v b="$(stat -c %s "$input")" -v o="$out" \
            'BEGIN { printf "%-12s %15s %9.2f  %s\n", n, ir, ir / b, o }'
    else
        printf '%-12s %15s\n' "$name" "FAILED (exit $?)"; sed 's/^/    /' "$log" | tail -5
        failed=1
    fi
    rm -f "$log"
done < "$kit/cases.tsv"

if [[ -n $only && $seen -ne $(tr ',' '\n' <<< "$only" | grep -c .) ]]; then
    echo "$0: some of '$only' are not in $kit/cases.tsv" >&2; exit 2
fi
exit "$failed"
