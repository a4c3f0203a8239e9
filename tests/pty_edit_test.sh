#!/bin/sh
# varnektest by hand, built with line editing: under a pseudo-terminal an
# answer is edited in the middle of its line, the earlier answers to the same
# question come back with the up arrow, every byte typed reaches the answer,
# the end of input is typed, and no rc file of the user's is read. The screen
# is then drawn as a vt100 would draw it and compared whole. Every wait is
# bounded.
# Usage: pty_edit_test.sh [EMULATOR...] PATH-TO-VARNEKTEST
set -u
export LC_ALL=C  # the screen is compared byte by byte
bin=$*
dir=$(mktemp -d)
trap 'exec 3>&-; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

# An rc file that, if read, would turn every '+' typed into "PLUS": the
# patterns below would then no longer match.
printf 'bind -s + PLUS\n' >"$dir/.editrc"
cp "$dir/.editrc" "$dir/editrc"

mkfifo "$dir/keys"
exec 3<>"$dir/keys"  # read-write, so that opening never blocks
HOME=$dir EDITRC=$dir/editrc TERM=vt100 \
  timeout 20 script -q -e -c "$bin" /dev/null <"$dir/keys" >"$dir/screen" 2>&1 &
pid=$!

# The screen as a terminal shows it: each line of output drawn over by the
# carriage returns, backspaces, cursor moves and erasures in it. Any other
# control sequence is left in sight, so that the comparison fails on it.
draw() {
  tr -d '\000' <"$dir/screen" | awk '
    BEGIN { esc = sprintf("%c", 27); bs = sprintf("%c", 8); cr = sprintf("%c", 13) }
    {
      line = ""; col = 0; n = length($0)
      for (i = 1; i <= n; i++) {
        ch = substr($0, i, 1)
        if (ch == cr) { col = 0; continue }
        if (ch == bs) { if (col > 0) col--; continue }
        if (ch == esc && substr($0, i + 1, 1) == "[") {
          j = i + 2; arg = ""
          while (substr($0, j, 1) ~ /[0-9]/) { arg = arg substr($0, j, 1); j++ }
          op = substr($0, j, 1); count = arg == "" ? 1 : arg + 0
          if (op == "C") { col += count; i = j; continue }
          if (op == "D") { col = col > count ? col - count : 0; i = j; continue }
          if (op == "K") { line = substr(line, 1, col); i = j; continue }
          ch = "<ESC>"
        }
        while (length(line) < col) line = line " "
        line = substr(line, 1, col) ch substr(line, col + 1 + length(ch))
        col += length(ch)
      }
      sub(/ +$/, "", line)
      print line
    }'
}

fail() { echo "FAIL: $1"; echo "--- screen:"; draw; exit 1; }

# Waits until TEXT is on the screen COUNT times (default once), 10 s at most.
wait_for() {
  i=0
  while [ "$(tr -d '\r' <"$dir/screen" | grep -aoF -- "$1" | wc -l)" -lt "${2:-1}" ]; do
    i=$((i + 1))
    [ $i -le 200 ] || fail "no '$1' (x${2:-1}) on the screen"
    sleep 0.05
  done
}

keys() { printf "$1" >&3; }
left='\033[D'
up='\033[A'
erase='\177'
enter='\r'

wait_for 'VARNEK TESTING: enter an empty regexp to terminate...'
# Typed "a+c", then one left, the '+' rubbed out and "b+" put before the 'c'.
wait_for 'regexpr ? > '
keys "a+c${left}${erase}b+${enter}"
wait_for 'repmask ? > '
keys "<\\\\0>${enter}"
wait_for 'text ?    > '
keys "xabbbcx${enter}"
wait_for 'replacement: ===><abbbc><==='

# Each question has its own history: one up arrow brings back its last answer,
# not the last answer of all. Byte 0xE9 is typed as it is.
wait_for 'regexpr ? > ' 2
keys "${up}${enter}"
wait_for 'repmask ? > ' 2
keys "${up}${enter}"
wait_for 'text ?    > ' 2
keys "z\\351abcz${enter}"
wait_for 'replacement: ===><abc><==='

# Control-D on an empty line ends the input (the editor shows it as ^D): the
# questions left show with empty answers, as at the end of piped answers.
wait_for 'regexpr ? > ' 3
keys '\004'
wait_for 'FATAL: Empty pattern; terminating.'

wait "$pid"
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc"

# Each prompt once, each answer once as edited (a byte the C locale cannot
# print shown by its number), and the dialogue's own lines as they are.
printf '%b' '
VARNEK TESTING: enter an empty regexp to terminate...

regexpr ? > ab+c
repmask ? > <\\0>
text ?    > xabbbcx
xabbbcx
 ^---^
Found match.
replacement: ===><abbbc><===

regexpr ? > ab+c
repmask ? > <\\0>
text ?    > z\\U+00E9abcz
z\0351abcz
  ^-^
Found match.
replacement: ===><abc><===

regexpr ? > ^D
repmask ? >
text ?    >
FATAL: Empty pattern; terminating.
' >"$dir/expected"
draw >"$dir/drawn"
cmp -s "$dir/expected" "$dir/drawn" || { diff "$dir/expected" "$dir/drawn"; fail "the screen differs"; }
echo "PASS"
