#!/usr/bin/env bash
# Windows through mingw-w64, run by wine: the library, both programs and the
# library's tests (tests/CMakeLists.txt stops a Windows build after them)
# built with warnings as errors, those tests under wine, and every end-to-end
# case of tests/programs/ against trovex.exe and varnektest.exe, driven by
# the case driver of the default build, as on Linux byte for byte.
set -euo pipefail
. .ci/lib.sh
need_packages g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev
[ -x build/bin/case_driver ] || { echo "no build/bin/case_driver: the default build runs first"; exit 1; }

# A prefix of its own, and one wine server for the whole step: started once
# here, with nothing of CTest's or the driver's streams, so that wine's
# services hold no pipe open behind a test, and so that each run starts at
# once rather than booting wine anew.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

# Held apart, each with its reason:
#   shared_exports reads an ELF symbol table with nm; a DLL has none (its
#     export table, which objdump -p shows, holds the same 15 names);
#   example.* match their output with \n, and a C program's stdout on
#     Windows is in text mode, which writes \r\n: the examples are as a user
#     would write them and stay so.
cross_workflow mingw "$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" -E '^(shared_exports|example\..*)$'

# Cases that cannot hold on Windows, with the reason; every other case must.
declare -A skipped=(
  [trovex/files_unreadable_passed_over]="a folder given as a file cannot be opened on Windows: the message says 'Permission denied' (EACCES) where Linux says 'Is a directory'"
  [trovex/in_place_refuses_what_is_not_a_file]="a folder given as a file cannot be opened on Windows: the message says 'Permission denied' (EACCES) where Linux says 'not a regular file'"
  [trovex/reader_goes_away]="Windows has no SIGPIPE: the write to a pipe whose reader has gone fails, and trovex ends with status 1 after 'SERIOUS: Failed writing standard output.' instead of dying by the signal"
)
wine=$(command -v wine)
ran=0 failed=0
for case in tests/programs/*/*.case build/tests/programs/*/*.case; do
  program=$(basename "$(dirname "$case")")
  name=$program/$(basename "$case" .case)
  if [ -n "${skipped[$name]:-}" ]; then
    echo "skipped: $name: ${skipped[$name]}"
    continue
  fi
  ran=$((ran + 1))
  if ! build/bin/case_driver "$wine" "build-mingw/bin/$program.exe" "$case"; then
    echo "failed under wine: $name"
    failed=$((failed + 1))
  fi
done
echo "wine: $ran cases run, ${#skipped[@]} skipped, $failed failed"
[ "$failed" -eq 0 ]
