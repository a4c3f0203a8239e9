#!/usr/bin/env bash
# Runs each fuzz target in turn for SECONDS (default 60) with a fixed seed,
# from a working copy of its committed corpus, after replaying that corpus.
# Usage: fuzz/run.sh [SECONDS] [BUILD_DIR]; BUILD_DIR comes from the fuzz preset.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  bin=$build/bin/${name}_fuzzer
  [ -x "$bin" ] || { echo "missing $bin"; status=1; continue; }
  mkdir -p "$work/$name"
  cp "$corpus"/* "$work/$name/"
  echo "== $name: replay, then ${seconds} s"
  "$bin" -runs=0 "$corpus" 2>"$work/$name.replay.log" || { cat "$work/$name.replay.log"; status=1; continue; }
  if ! "$bin" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=600 \
       -dict=fuzz/varnek.dict -artifact_prefix="$work/$name-" -print_final_stats=1 \
       "$work/$name" 2>"$work/$name.log"; then
    tail -40 "$work/$name.log"
    for a in "$work/$name"-*; do [ -e "$a" ] && { echo "finding: $a"; od -c "$a" | head -20; }; done
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$name.log" || true
done
exit $status
