#!/usr/bin/env bash
# Both programs of the default build under valgrind on every end-to-end case.
# A case fails as usual; any memory error or leak valgrind logs fails the step.
set -euo pipefail
. .ci/lib.sh
need_packages valgrind
build=$(realpath "${1:-build}")
logs=$(mktemp -d)
wrappers=$(mktemp -d)
trap 'rm -rf "$logs" "$wrappers"' EXIT
for program in trovex varnektest; do
  cat >"$wrappers/$program" <<WRAPPER
#!/bin/sh
exec valgrind -q --error-exitcode=1 --leak-check=full --log-file="$logs/$program.%p.log" "$build/bin/$program" "\$@"
WRAPPER
  chmod +x "$wrappers/$program"
done

failed=0
count=0
for case in tests/programs/*/*.case; do
  program=$(basename "$(dirname "$case")")
  [ -x "$build/bin/$program" ] || continue
  count=$((count + 1))
  if ! "$build/bin/case_driver" "$wrappers/$program" "$case" >"$logs/driver.txt" 2>&1; then
    echo "failed under valgrind: $case"
    cat "$logs/driver.txt"
    failed=$((failed + 1))
  fi
done
for log in "$logs"/*.log; do
  [ -s "$log" ] || continue
  echo "== valgrind found: $log"
  cat "$log"
  failed=$((failed + 1))
done
echo "valgrind: $count cases run, $failed failures"
[ "$failed" -eq 0 ]
