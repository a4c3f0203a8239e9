#!/usr/bin/env bash
# The short fuzz pass: the targets built with libFuzzer and the sanitizers,
# each replaying its committed corpus and then fuzzed for 60 s with a fixed seed.
set -euo pipefail
. .ci/lib.sh
need_packages clang libclang-rt-14-dev
cmake --preset fuzz -DVARNEK_TESTS=OFF
targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")_fuzzer"); done
rc=0
cmake --build --preset fuzz --target "${targets[@]}" || rc=$?
say_build fuzz "$rc"
[ "$rc" -eq 0 ]
bash fuzz/run.sh 60 build-fuzz
