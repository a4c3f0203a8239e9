#!/usr/bin/env bash
# Where the README's build meets another machine: 64-bit ARM (no SSE2),
# s390x (big-endian) and 32-bit x86 (i686, where every length and count has
# 32 bits), each cross-built with warnings as errors and its whole test suite
# run, under qemu-user for the first two and by the host itself for i686.
set -euo pipefail
. .ci/lib.sh
need_packages g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user libgtest-dev binutils
for target in aarch64 s390x i686; do
  echo "== cross build: $target"
  cross_workflow "$target" "$PWD/cmake/toolchains/$target-linux-gnu.cmake"
done
