#!/usr/bin/env bash
# The pathological-time benchmark: builds patho against the default build's
# library, runs it and the same searches in perl, and prints both tables.
# Usage: bench/patho/run.sh [BUILD_DIR]   (a benchmark, not a test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
c++ -O2 -std=c++20 -Ipattern -Iheap bench/patho/patho.cpp "$build/pattern/libvarnek.a" -o "$bin/patho"
echo "== varnek: pattern, sizes, seconds per search, growth exponent"
"$bin/patho" bench/patho/patterns.tsv
echo "== perl $(perl -e 'print $^V'): the same"
perl bench/patho/patho.pl bench/patho/patterns.tsv
