#!/usr/bin/env bash
# trovex spread over 1, 2, 4 and 8 jobs by GNU parallel (--pipe -k), on the filter kit's 100 MB corpora.
#
#   bench/parallel_jobs.sh TROVEX KIT
#
# TROVEX is the binary to run (build/bin/trovex), KIT a copy of the filter kit with its corpus built.
# Environment: CPUS (default 6-13), JOBS ("1 2 4 8"), BLOCK (4M), REPS (3), CASES (names from cases.tsv),
# SWEEP_BLOCKS ("1M 4M 16M", "" to skip), SWEEP_CASES ("digits every_pos"), OUT (a directory under /dev/shm),
# REPORT (set: only print the tables of the run in OUT).
# Prints Markdown tables on standard output; every single timing goes to $OUT/times.tsv.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: bench/parallel_jobs.sh TROVEX KIT" >&2; exit 2; }
tro=$(realpath "$1")
kit=$(realpath "$2")
cpus=${CPUS:-6-13}
jobs_list=${JOBS:-1 2 4 8}
block=${BLOCK:-4M}
reps=${REPS:-3}
cases=${CASES:-digits date_swap case_mask every_pos backref nomatch literal}
sweep_blocks=${SWEEP_BLOCKS-1M 4M 16M}
sweep_cases=${SWEEP_CASES:-digits every_pos}
out=${OUT:-$(mktemp -d /dev/shm/parallel_jobs.XXXXXX)}
mkdir -p "$out"
export LC_ALL=C

command -v parallel >/dev/null || { echo "GNU parallel is missing (apt-get install -y parallel)" >&2; exit 2; }
[ -x "$tro" ] || { echo "no trovex at $tro" >&2; exit 2; }
[ -r "$kit/cases.tsv" ] || { echo "no cases.tsv in $kit" >&2; exit 2; }

# sha256sum runs at about 400 MB/s here, openssl's SHA-NI path at over twice that; the digest is the same.
digest() {
  if command -v openssl >/dev/null; then openssl dgst -sha256 -r "$@" | cut -c1-64
  else sha256sum "$@" | cut -c1-64; fi
}

now() { date +%s.%N; }

# The machine is shared: each row says how crowded its CPUs were in the second before it started, when
# nothing of ours was running there.
busy() {
  local lo=${cpus%-*} hi=${cpus#*-} a b
  a=$(awk -v lo="$lo" -v hi="$hi" '$1 ~ /^cpu[0-9]+$/ { n = substr($1, 4) + 0;
        if (n >= lo && n <= hi) { t += $2+$3+$4+$5+$6+$7+$8+$9; i += $5+$6 } } END { print t, i }' /proc/stat)
  sleep 1
  b=$(awk -v lo="$lo" -v hi="$hi" '$1 ~ /^cpu[0-9]+$/ { n = substr($1, 4) + 0;
        if (n >= lo && n <= hi) { t += $2+$3+$4+$5+$6+$7+$8+$9; i += $5+$6 } } END { print t, i }' /proc/stat)
  awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); dt = y[1] - x[1];
        printf "%.0f", (dt > 0 ? 100 * (1 - (y[2] - x[2]) / dt) : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The kit runs its slow cases on the 10 MB cuts; here every case gets the 100 MB file.
corpus_of() {
  case "$1" in text10) echo "$kit/corpus/text.txt" ;; logs10) echo "$kit/corpus/logs.txt" ;;
               *) echo "$kit/corpus/$1.txt" ;; esac
}

declare -A pat mask corp
while IFS=$'\t' read -r name c p m _; do
  case "$name" in ''|'#'*|name) continue ;; esac
  pat[$name]=$p; mask[$name]=$m; corp[$name]=$(corpus_of "$c")
done < "$kit/cases.tsv"

times="$out/times.tsv"
busy_file="$out/busy.tsv"
# REPORT=1 with OUT of an earlier run prints its tables again without measuring anything.
[ -n "${REPORT:-}" ] || : > "$times" > "$busy_file"

# Output to tmpfs, hashed after the clock stops: neither a disk nor the hash is in the timing.
run_plain() {  # case rep
  local t0 t1
  t0=$(now)
  taskset -c "$cpus" "$tro" "${pat[$1]}" "${mask[$1]}" < "${corp[$1]}" > "$out/o.plain"
  t1=$(now)
  printf '%s\tplain\t-\t%s\t%s\t%s\n' "$1" "$2" "$(echo "$t1 - $t0" | bc)" "$(digest "$out/o.plain")" >> "$times"
}
run_par() {  # case jobs block rep
  local t0 t1 cmd
  if [ "$1" = cat ]; then cmd=(cat); src="$kit/corpus/logs.txt"
  else cmd=("$tro" "${pat[$1]}" "${mask[$1]}"); src=${corp[$1]}; fi
  t0=$(now)
  taskset -c "$cpus" parallel --will-cite -q --pipe -k --block "$3" -j "$2" "${cmd[@]}" < "$src" > "$out/o.par" 2>> "$out/parallel.err"
  t1=$(now)
  printf '%s\tpar\t%s\t%s\t%s\t%s\n' "$1" "$2/$3" "$4" "$(echo "$t1 - $t0" | bc)" "$(digest "$out/o.par")" >> "$times"
}

# --pipepart lets each job read its own byte range of the file: parallel no longer copies every byte
# through itself, which tells its splitting apart from the rest.
run_part() {  # case jobs block rep
  local t0 t1
  t0=$(now)
  taskset -c "$cpus" parallel --will-cite -q --pipepart -a "${corp[$1]}" -k --block "$3" -j "$2" \
    "$tro" "${pat[$1]}" "${mask[$1]}" > "$out/o.par" 2>> "$out/parallel.err"
  t1=$(now)
  printf '%s\tpart\t%s\t%s\t%s\t%s\n' "$1" "$2/$3" "$4" "$(echo "$t1 - $t0" | bc)" "$(digest "$out/o.par")" >> "$times"
}

get() {  # case kind jobs/block -> median seconds
  awk -F'\t' -v c="$1" -v k="$2" -v j="$3" '$1 == c && $2 == k && $3 == j { print $5 }' "$times" | median
}
agree() {  # case -> yes if every output of the case has the plain run's digest
  awk -F'\t' -v c="$1" '$1 == c { d[$6] = 1 } END { n = 0; for (x in d) n++; print n == 1 ? "yes" : "NO" }' "$times"
}

jmax=${jobs_list##* }
in_cases() { [[ " $cases " == *" $1 "* ]]; }
before() { awk -F'\t' -v c="$1" '$1 == c { print $2 }' "$busy_file"; }
ratio() { echo "$1 / $2" | bc -l | xargs printf %.2f; }

if [ -z "${REPORT:-}" ]; then
  {
    echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); trovex $tro ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?'))"
    echo "- nproc $(nproc), pinned to CPUs $cpus ($(taskset -c "$cpus" nproc) CPUs); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "- $(parallel --version | head -1); block $block; median of $reps runs; outputs in $out"
  } > "$out/head.md"
  for c in $cases; do
    [ -n "${pat[$c]+x}" ] || { echo "no case $c in cases.tsv" >&2; exit 2; }
    printf '%s\t%s\n' "$c" "$(busy)" >> "$busy_file"
    for r in $(seq "$reps"); do
      run_plain "$c" "$r"
      for j in $jobs_list; do run_par "$c" "$j" "$block" "$r"; done
    done
  done
  printf 'cat\t%s\n' "$(busy)" >> "$busy_file"
  for r in $(seq "$reps"); do
    t0=$(now); taskset -c "$cpus" cat "$kit/corpus/logs.txt" > "$out/o.plain"; t1=$(now)
    printf 'cat\tplain\t-\t%s\t%s\t%s\n' "$r" "$(echo "$t1 - $t0" | bc)" "$(digest "$out/o.plain")" >> "$times"
    for j in $jobs_list; do run_par cat "$j" "$block" "$r"; done
  done
  for c in $sweep_cases; do
    [ -n "$sweep_blocks" ] || break
    in_cases "$c" || printf '%s\t%s\n' "$c" "$(busy)" >> "$busy_file"
    for r in $(seq "$reps"); do
      in_cases "$c" || run_plain "$c" "$r"
      for b in $sweep_blocks; do
        # the main table's runs of the case already cover its block
        if in_cases "$c" && [ "$b" = "$block" ]; then continue; fi
        run_par "$c" 1 "$b" "$r"; run_par "$c" "$jmax" "$b" "$r"
      done
      run_part "$c" 1 "$block" "$r"; run_part "$c" "$jmax" "$block" "$r"
    done
  done
  echo "- load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" > "$out/tail.md"
  rm -f "$out/o.plain" "$out/o.par"
fi

echo "# trovex through parallel --pipe -k"
echo
cat "$out/head.md"
echo
hdr="| case | corpus | CPUs busy before | one trovex s |"
sep="|---|---|---:|---:|"
for j in $jobs_list; do
  if [ "$j" = 1 ]; then hdr="$hdr 1 job s |"; else hdr="$hdr $j jobs s |"; fi; sep="$sep---:|"
done
for j in $jobs_list; do [ "$j" = 1 ] || { hdr="$hdr ×$j |"; sep="$sep---:|"; }; done
hdr="$hdr $jmax jobs over one trovex | same output |"; sep="$sep---:|---|"
echo "$hdr"; echo "$sep"
for c in $cases cat; do
  p=$(get "$c" plain -); one=$(get "$c" par "1/$block")
  if [ "$c" = cat ]; then row="| cat (no trovex) | logs |"; else row="| $c | $(basename "${corp[$c]}" .txt) |"; fi
  row="$row $(before "$c") % | $(printf %.2f "$p") |"
  for j in $jobs_list; do row="$row $(printf %.2f "$(get "$c" par "$j/$block")") |"; done
  for j in $jobs_list; do [ "$j" = 1 ] || row="$row $(ratio "$one" "$(get "$c" par "$j/$block")") |"; done
  echo "$row $(ratio "$p" "$(get "$c" par "$jmax/$block")") | $(agree "$c") |"
done
echo
echo "×N: the median time of 1 job over that of N jobs. \"one trovex\" is trovex alone, pinned the same way;"
echo "the last ratio is its time over that of $jmax jobs (above 1: the jobs are faster)."

if [ -n "$sweep_blocks" ]; then
  echo
  hdr="| case |"; sep="|---|"
  for b in $sweep_blocks; do hdr="$hdr $b: 1 job s | $b: $jmax jobs s | $b: ×$jmax |"; sep="$sep---:|---:|---:|"; done
  hdr="$hdr --pipepart $block: 1 job s | $jmax jobs s | ×$jmax |"; sep="$sep---:|---:|---:|"
  echo "$hdr same output |"; echo "$sep---|"
  for c in $sweep_cases; do
    row="| $c |"
    for b in $sweep_blocks; do
      a=$(get "$c" par "1/$b"); z=$(get "$c" par "$jmax/$b")
      row="$row $(printf %.2f "$a") | $(printf %.2f "$z") | $(ratio "$a" "$z") |"
    done
    a=$(get "$c" part "1/$block"); z=$(get "$c" part "$jmax/$block")
    echo "$row $(printf %.2f "$a") | $(printf %.2f "$z") | $(ratio "$a" "$z") | $(agree "$c") |"
  done
fi
echo
cat "$out/tail.md"
[ ! -s "$out/parallel.err" ] || echo "- parallel or trovex wrote to standard error: see $out/parallel.err"
