#!/usr/bin/env bash
# The pathological-time benchmark: how the time of one search, and of one
# filter run over one line, grows with the text's length, in VARNEK and in
# the engines found here. Builds patho against BUILD_DIR's static library
# (with its RE2 column where pkg-config finds re2) and prints every table as
# markdown on standard output; progress goes to stderr. A benchmark, not a
# test: no figure is checked.
#
# Usage: bench/patho/run.sh [--limit SECONDS] [--min-time SECONDS]
#          [--line-limit SECONDS] [--trovex PATH] [--rg PATH] [--engines LIST]
#          [--results FILE] [--svg FILE] [--profile SIZE] [BUILD_DIR]
#   --limit       a row stops growing once one search (or run) takes longer (2)
#   --min-time    each size is repeated until this much time is spent (0.2)
#   --line-limit  the time limit of each one-line run, 1M to 64M (60)
#   --trovex      the filter to time (BUILD_DIR/bin/trovex)
#   --rg          the ripgrep to time (rg); the column is left out without it
#   --engines     a comma-separated part of
#                 varnek,perl,python,re2,rg,filter,lines (all)
#   --results     write the tables into FILE, between its lines
#                 <!-- patho run: begin --> and <!-- patho run: end -->,
#                 instead of standard output
#   --svg         draw time against size, log-log, for every row into FILE
#   --profile     time nothing: count each row's search of SIZE (1M) under
#                 callgrind and print where its instructions go (patho.py
#                 profile), 4 rows at a time
#   BUILD_DIR     a configured and built build tree (build)
#
# Everything of bench/RESULTS.md's worst case, in one command (about 10 min):
#   cmake --workflow --preset default && bench/patho/run.sh --limit 2 \
#     --results bench/RESULTS.md --svg bench/patho/growth.svg build
# RE2's column needs Debian's libre2-dev, the one-line runs /usr/bin/time
# (package time); neither is needed to build or test the project.
set -euo pipefail
limit=2 min_time=0.2 line_limit=60 trovex= rg=rg build=build results= svg= profile=
engines=varnek,perl,python,re2,rg,filter,lines
while (($#)); do
  case $1 in
    --limit) limit=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --line-limit) line_limit=$2; shift 2 ;;
    --trovex) trovex=$2; shift 2 ;;
    --rg) rg=$2; shift 2 ;;
    --engines) engines=$2; shift 2 ;;
    --results) results=$(realpath "$2"); shift 2 ;;
    --svg) svg=$(realpath "$2"); shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[[ -d $build ]] || { echo "run.sh: no build tree $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
trovex=${trovex:-$build/bin/trovex}
[[ $trovex == /* ]] || trovex=$PWD/$trovex
begin='<!-- patho run: begin -->' end='<!-- patho run: end -->'
[[ -z $results ]] || { grep -qxF "$begin" "$results" && grep -qxF "$end" "$results"; } ||
  { echo "run.sh: $results needs the lines $begin and $end" >&2; exit 2; }
cd "$(dirname "$0")/../.."
lib=$build/pattern/libvarnek.a
[[ -f $lib ]] || { echo "run.sh: no $lib: build the library first" >&2; exit 2; }
# The sources the build tree was configured from: their header, their commit.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2> /dev/null || true)
src=${src:-$PWD}

# What is timed is fixed here, so that a rebuild during the run changes nothing.
commit=$(git -C "$src" rev-parse --short HEAD 2> /dev/null || echo unknown)
[[ -z $(git -C "$src" status --porcelain -- pattern 2> /dev/null) ]] || commit="$commit with uncommitted changes in pattern/"
built=$(date -u -r "$lib" '+%Y-%m-%d %H:%M UTC')
started=$(date -u '+%Y-%m-%d %H:%M UTC')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if pkg-config --exists re2; then
  re2_flags=(-DPATHO_RE2 $(pkg-config --cflags --libs re2))
  re2_version=$(dpkg-query -W -f '${Version}' libre2-dev 2> /dev/null || pkg-config --modversion re2)
else
  re2_flags=() re2_version="not installed, so no RE2 column"
fi
c++ -O2 -std=c++20 -I"$src/pattern" bench/patho/patho.cpp "$lib" "${re2_flags[@]}" -o "$work/patho"
if [[ -n $profile ]]; then
  echo "### Where the instructions of one search go, at $profile: VARNEK at $commit, built $built"
  echo
  python3 bench/patho/patho.py profile --patho "$work/patho" --size "$profile" bench/patho/patterns.tsv
  exit
fi
if [[ -x $trovex ]]; then
  mkdir "$work/filter-bin"
  cp "$trovex" "$work/filter-bin/trovex"
fi

flags=(--limit "$limit" --min-time "$min_time")
table=bench/patho/patterns.tsv
records=()
note() { echo "run.sh: $* ($(date -u +%T))" >&2; }
wanted() { [[ ,$engines, == *,$1,* ]]; }
# A broken row (no match) is reported in its engine's table; the run goes on.
if wanted varnek; then
  note "varnek"
  "$work/patho" "${flags[@]}" "$table" > "$work/varnek" || true
  records+=("VARNEK=$work/varnek")
fi
if wanted perl && command -v perl > /dev/null; then
  note "perl"
  perl bench/patho/patho.pl "${flags[@]}" "$table" > "$work/perl" || true
  records+=("perl=$work/perl")
fi
if wanted python; then
  note "Python"
  python3 bench/patho/patho.py re "${flags[@]}" "$table" > "$work/python" || true
  records+=("Python=$work/python")
fi
if wanted re2 && ((${#re2_flags[@]})); then
  note "RE2"
  "$work/patho" --re2 "${flags[@]}" "$table" > "$work/re2" || true
  records+=("RE2=$work/re2")
fi
if command -v "$rg" > /dev/null; then
  rg_version=$("$rg" --version | head -n 1)
  if wanted rg; then
    note "ripgrep"
    python3 bench/patho/patho.py rg "${flags[@]}" --rg "$rg" "$table" > "$work/rg" || true
    records+=("ripgrep=$work/rg")
  fi
else
  rg_version="not installed, so no ripgrep column"
fi
trovex_note=$trovex
if ! wanted filter; then
  trovex_note="not run"
elif [[ -x $trovex ]]; then
  note "filter runs"
  python3 bench/patho/patho.py filter "${flags[@]}" --rg "$rg" --trovex "$work/filter-bin/trovex" > "$work/filter" || true
  records+=("filter=$work/filter")
else
  trovex_note="$trovex is missing, so no filter table"
fi
if wanted lines && [[ -x $trovex ]]; then
  note "one-line runs, up to $line_limit s each"
  python3 bench/patho/patho.py lines --limit "$line_limit" --rg "$rg" --trovex "$work/filter-bin/trovex" > "$work/lines" || true
fi
if [[ -n $svg ]]; then
  python3 bench/patho/patho.py plot --patterns "$table" --limit "$limit" --out "$svg" "${records[@]}"
fi
note "done"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2> /dev/null | head -n 1)
{
  echo "### Run of $started, VARNEK at $commit"
  echo
  echo "- Machine: $(uname -sm), ${cpu:-unknown processor}, $(nproc) cores (\`nproc\`), load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end."
  # Paths inside the source tree are shown from its top, so that no machine's layout goes into the results.
  echo "- VARNEK: \`${lib#"$src/"}\`, built $built; patho built by $(c++ --version | head -n 1); filter: \`${trovex_note#"$src/"}\`."
  echo "- Engines: $engines. Peers here: perl $(perl -e 'print substr($^V, 1)' 2> /dev/null || echo missing), $(python3 --version), RE2: $re2_version, ripgrep: $rg_version."
  echo "- Limit $limit s per search or run, after which a row is not grown further; each size repeated for at least $min_time s."
  echo "- Text: the row's unit repeated to the size, then its tail (a near miss, then a match); exponents use the whole text's length."
  echo "- ripgrep and the filters run as processes, so their times hold a process start."
  echo
  python3 bench/patho/patho.py table --patterns "$table" --limit "$limit" "${records[@]}"
  [[ ! -s $work/lines ]] || { echo; cat "$work/lines"; }
} > "$work/report"
if [[ -z $results ]]; then
  cat "$work/report"
else
  # The lines between the markers give way to the report; the rest stays.
  awk -v report="$work/report" -v begin="$begin" -v end="$end" '
    $0 == end { skip = 0 }
    !skip { print }
    $0 == begin { print ""; while ((getline line < report) > 0) print line; print ""; skip = 1 }
  ' "$results" > "$work/results"
  cp "$work/results" "$results"
  note "tables written into $results"
fi
