#!/bin/sh
# trovex at a terminal: each line typed shows filtered before the next is
# typed, as sed's do, not only once the input ends. Every wait is bounded.
# Usage: trovex_pty_test.sh [EMULATOR...] PATH-TO-TROVEX (a cross build's
# emulator first; the words become one command for script)
set -u
bin=$*
dir=$(mktemp -d)
trap 'exec 3>&-; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/keys"
exec 3<>"$dir/keys"  # read-write, so that opening never blocks
timeout 20 script -q -e -c "$bin o 0" /dev/null <"$dir/keys" >"$dir/screen" 2>&1 &
pid=$!

fail() { echo "FAIL: $1"; echo "--- screen:"; tr -d '\r' <"$dir/screen"; exit 1; }

# Waits until TEXT is on the screen, 10 s at most.
wait_for() {
  i=0
  while ! tr -d '\r' <"$dir/screen" | grep -qF -- "$1"; do
    i=$((i + 1))
    [ $i -le 200 ] || fail "no '$1' on the screen"
    sleep 0.05
  done
}

printf 'foo\n' >&3
wait_for 'f00'
printf 'boot\n' >&3
wait_for 'b00t'
printf '\004' >&3  # the end of input at the terminal
wait "$pid" || fail "trovex did not end well at the end of input"
pid=
echo "PASS"
