#!/bin/sh
# varnektest by hand: under a pseudo-terminal every prompt must be on the
# screen before the answer to it is typed. Every wait is bounded.
# Usage: pty_test.sh [EMULATOR...] PATH-TO-VARNEKTEST (a cross build's
# emulator first; the words become one command for script)
set -u
bin=$*
dir=$(mktemp -d)
trap 'exec 3>&-; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/keys"
exec 3<>"$dir/keys"  # read-write, so that opening never blocks
timeout 20 script -q -e -c "$bin" /dev/null <"$dir/keys" >"$dir/screen" 2>&1 &
pid=$!

fail() { echo "FAIL: $1"; echo "--- screen:"; tr -d '\r' <"$dir/screen"; exit 1; }

# Waits until TEXT is on the screen COUNT times (default once), 10 s at most.
wait_for() {
  i=0
  while [ "$(tr -d '\r' <"$dir/screen" | grep -oF -- "$1" | wc -l)" -lt "${2:-1}" ]; do
    i=$((i + 1))
    [ $i -le 200 ] || fail "no '$1' (x${2:-1}) on the screen"
    sleep 0.05
  done
}

type_line() { printf '%s\n' "$1" >&3; }

wait_for 'VARNEK TESTING: enter an empty regexp to terminate...'
wait_for 'regexpr ? > '
type_line 'b+'
wait_for 'repmask ? > '
type_line '<\0>'
wait_for 'text ?    > '
type_line 'abbbc'
wait_for 'replacement: ===><bbb><==='
wait_for 'regexpr ? > ' 2
type_line ''
wait_for 'repmask ? > ' 2
type_line ''
wait_for 'text ?    > ' 2
type_line ''
wait_for 'FATAL: Empty pattern; terminating.'

wait "$pid"
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc"
tr -d '\r' <"$dir/screen" | grep -qx ' ^-^' || fail "no marker line under the match"
echo "PASS"
