#!/usr/bin/env bash
# The pathological-time benchmark: how the time of one search, and of one
# filter run over one line, grows with the text's length, in VARNEK and in
# the engines found here. Builds patho against BUILD_DIR's static library and
# prints every table as markdown on standard output; progress goes to stderr.
# A benchmark, not a test: no figure is checked.
#
# Usage: bench/patho/run.sh [--limit SECONDS] [--min-time SECONDS]
#          [--trovex PATH] [--rg PATH] [--engines LIST] [BUILD_DIR]
#   --limit     a row stops growing once one search (or run) takes longer (2)
#   --min-time  each size is repeated until this much time is spent (0.2)
#   --trovex    the filter to time (BUILD_DIR/bin/trovex)
#   --rg        the ripgrep to time (rg); the column is left out without it
#   --engines   a comma-separated part of varnek,perl,python,rg,filter (all)
#   BUILD_DIR   a configured and built build tree (build)
set -euo pipefail
limit=2 min_time=0.2 trovex= rg=rg build=build engines=varnek,perl,python,rg,filter
while (($#)); do
  case $1 in
    --limit) limit=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --trovex) trovex=$2; shift 2 ;;
    --rg) rg=$2; shift 2 ;;
    --engines) engines=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[[ -d $build ]] || { echo "run.sh: no build tree $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
trovex=${trovex:-$build/bin/trovex}
[[ $trovex == /* ]] || trovex=$PWD/$trovex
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
c++ -O2 -std=c++20 -I"$src/pattern" bench/patho/patho.cpp "$lib" -o "$work/patho"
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
  records+=("varnek=$work/varnek")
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
note "done"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2> /dev/null | head -n 1)
echo "## Pathological-time run of $started"
echo
echo "- Machine: $(uname -sm), ${cpu:-unknown processor}, $(nproc) cores (\`nproc\`)."
echo "- VARNEK at $commit: \`$lib\`, built $built; patho built by $(c++ --version | head -n 1); filter: \`$trovex_note\`."
echo "- Engines: $engines. Peers here: perl $(perl -e 'print substr($^V, 1)' 2> /dev/null || echo missing), $(python3 --version), ripgrep: $rg_version."
echo "- Limit $limit s per search or run, after which a row is not grown further; each size repeated for at least $min_time s."
echo "- Text: the row's unit repeated to the size, then its tail (a near miss, then a match); exponents use the whole text's length."
echo "- ripgrep and the filters run as processes, so their times hold a process start."
echo
python3 bench/patho/patho.py table --patterns "$table" --limit "$limit" "${records[@]}"
