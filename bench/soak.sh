#!/usr/bin/env bash
# A long run: the log corpus, repeated, streamed through one trovex and then through parallel --pipe -k.
#
#   bench/soak.sh TROVEX CORPUS
#
# TROVEX is the binary to run (build/bin/trovex), CORPUS the kit's corpus/logs.txt. The stream is made on the
# fly by a loop of cat, so nothing of its size is ever stored. Environment: COPIES (215: 21.5 GB of the
# 100 MB corpus, more than 20 GiB), PATTERN ('[0-9]+'), MASK (N), CPUS (6-13), JOBS (8), BLOCK (16M),
# OUT (a directory under /dev/shm). Not a test: it checks only that both outputs have the same sha256.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: bench/soak.sh TROVEX CORPUS" >&2; exit 2; }
tro=$(realpath "$1")
corpus=$(realpath "$2")
copies=${COPIES:-215}
pat=${PATTERN:-[0-9]+}
mask=${MASK:-N}
cpus=${CPUS:-6-13}
jobs=${JOBS:-8}
block=${BLOCK:-16M}
out=${OUT:-$(mktemp -d /dev/shm/soak.XXXXXX)}
mkdir -p "$out"
export LC_ALL=C

command -v parallel >/dev/null || { echo "GNU parallel is missing (apt-get install -y parallel)" >&2; exit 2; }
[ -x "$tro" ] && [ -r "$corpus" ] || { echo "usage: $0 [TROVEX] [CORPUS]" >&2; exit 2; }

size=$(stat -c %s "$corpus")
total=$((size * copies))
gig=1000000000

# sha256sum runs at about 400 MB/s here, close to the parallel pass's own speed; openssl's SHA-NI path is
# over twice as fast and gives the same digest.
digest() {
  if command -v openssl >/dev/null; then openssl dgst -sha256 -r | cut -c1-64
  else sha256sum | cut -c1-64; fi
}
now() { date +%s.%N; }
field() { awk -v k="$2:" '$1 == k { print $2; exit }' "/proc/$1/$3" 2>/dev/null || true; }

gen() {
  local i
  for ((i = 0; i < copies; i++)); do cat "$corpus"; done
  : > "$out/gen_done"
}

# The pid file is written by the shell that then becomes the program (exec keeps the pid), so the sampler
# reads the filter's own /proc entries and not a wrapper's.
start_pinned() {  # pidfile program args...
  local pf=$1; shift
  sh -c 'echo $$ > "$0"; c=$1; shift; exec taskset -c "$c" "$@"' "$pf" "$cpus" "$@"
}
wait_pid() { while [ ! -s "$1" ]; do sleep 0.01; done; cat "$1"; }

echo "# soak: $copies × $(basename "$corpus") ($total bytes), '$pat' → '$mask'"
echo
echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); trovex $tro ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "- nproc $(nproc); trovex and parallel pinned to CPUs $cpus, the cat loop and the hash not pinned"
echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Pass 1. The stream is held open after its last byte until the sampler has read VmHWM with all input
# consumed: a process that has exited has no /proc status left to read.
rm -f "$out"/gen_done "$out"/end "$out"/pid1 "$out"/pid2
t0=$(now)
{ gen; while [ ! -e "$out/end" ]; do sleep 0.05; done; } \
  | start_pinned "$out/pid1" "$tro" "$pat" "$mask" | digest > "$out/sum1" &
pipe1=$!
pid=$(wait_pid "$out/pid1")
hwm1g=; t1g=; r1g=; next=$gig
printf 't_s\tread_bytes\tVmHWM_kB\tVmRSS_kB\n' > "$out/samples1.tsv"
while :; do
  r=$(field "$pid" rchar io)
  [ -n "$r" ] || { echo "trovex ended before its input did" >&2; exit 1; }
  h=$(field "$pid" VmHWM status)
  if [ "$r" -ge "$next" ]; then
    printf '%s\t%s\t%s\t%s\n' "$(echo "$(now) - $t0" | bc)" "$r" "$h" "$(field "$pid" VmRSS status)" >> "$out/samples1.tsv"
    [ -n "$hwm1g" ] || { hwm1g=$h; t1g=$(echo "$(now) - $t0" | bc); r1g=$r; }
    next=$(( (r / gig + 1) * gig ))
  fi
  if [ -e "$out/gen_done" ] && [ "$r" -ge "$total" ]; then
    hwmend=$h; rssend=$(field "$pid" VmRSS status); tend=$(now); rend=$r
    : > "$out/end"; break
  fi
  sleep 0.05
done
wait "$pipe1"
t1=$(now)
sum1=$(cat "$out/sum1")
read_s=$(echo "$tend - $t0" | bc); wall1=$(echo "$t1 - $t0" | bc)

# Pass 2: the same stream in blocks of whole lines through parallel; its own memory is sampled as it runs.
t0=$(now)
gen | start_pinned "$out/pid2" parallel --will-cite -q --pipe -k --block "$block" -j "$jobs" \
        "$tro" "$pat" "$mask" 2> "$out/parallel.err" | digest > "$out/sum2" &
pipe2=$!
ppid_=$(wait_pid "$out/pid2")
phwm=0
while kill -0 "$ppid_" 2>/dev/null; do
  h=$(field "$ppid_" VmHWM status); [ -z "$h" ] || phwm=$h
  sleep 0.5
done
wait "$pipe2"
t2=$(now)
sum2=$(cat "$out/sum2")
wall2=$(echo "$t2 - $t0" | bc)

mbps() { echo "$total / $1 / 1000000" | bc -l | xargs printf %.0f; }
echo "- load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| run | bytes in | wall s | MB/s | VmHWM after 1 GB | VmHWM at end of input | sha256 of output |"
echo "|---|---:|---:|---:|---:|---:|---|"
printf '| one trovex | %s | %.1f | %s | %s kB (at %s bytes, %.1f s) | %s kB (VmRSS %s kB) | %s |\n' \
  "$total" "$wall1" "$(mbps "$wall1")" "$hwm1g" "$r1g" "$t1g" "$hwmend" "$rssend" "$sum1"
printf '| parallel --pipe -k --block %s -j %s | %s | %.1f | %s | – | parallel itself: %s kB | %s |\n' \
  "$block" "$jobs" "$total" "$wall2" "$(mbps "$wall2")" "$phwm" "$sum2"
echo
[ "$sum1" = "$sum2" ] && echo "Checksums agree." || echo "Checksums DIFFER."
echo "One trovex had read all $rend bytes (the corpus and the loader's reads of its libraries) after $(printf %.1f "$read_s") s. VmHWM at each gigabyte: $out/samples1.tsv."
[ ! -s "$out/parallel.err" ] || echo "parallel or trovex wrote to standard error: see $out/parallel.err"
