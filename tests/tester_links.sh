#!/bin/sh
# The libraries varnektest loads: libedit exactly when it was built with line
# editing, and never readline, which is GPL and may well be on the machine,
# not even through another library. Read from the dynamic sections, the
# program's and then each needed library's in turn, found in the directories
# given (the target's, in a cross build), so that nothing of the target runs
# and no library of the host stands in for the target's.
# Usage: tester_links.sh PATH-TO-VARNEKTEST ON|OFF READELF LIBRARY-DIR...
program=$1 edits=$2 readelf=$3
shift 3
dirs=$*

needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
machine() { "$readelf" -h "$1" | sed -n 's/^ *Machine: *//p'; }

want=$(machine "$program")
[ -n "$want" ] || { echo "FAIL: $readelf cannot read $program"; exit 1; }
origin=$(dirname "$program")
rpath=$("$readelf" -d "$program" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' |
  sed "s|\$ORIGIN|$origin|g" | tr ':' ' ')

# The first file of that name in the search order, built for the program's machine.
find_library() {
  for dir in $rpath "$@"; do
    [ -f "$dir/$name" ] && [ "$(machine "$dir/$name")" = "$want" ] && { echo "$dir/$name"; return 0; }
  done
  return 1
}

seen=" "
todo=$(needed "$program") || { echo "FAIL: $readelf -d $program"; exit 1; }
while set -- $todo && [ $# -gt 0 ]; do
  name=$1
  shift
  todo=$*
  case $seen in *" $name "*) continue ;; esac
  seen="$seen$name "
  path=$(find_library $dirs) || { echo "FAIL: $name, which $program needs, is in none of:$dirs"; exit 1; }
  todo="$todo $(needed "$path")"
done
deps=$seen

fail() { echo "FAIL: $1"; echo "loaded:$deps"; exit 1; }
case $deps in *libreadline*) fail "readline is linked" ;; esac
case $deps in
  *" libedit.so"*) [ "$edits" = ON ] || fail "libedit is linked in a build without line editing" ;;
  *) [ "$edits" = OFF ] || fail "no libedit in a build with line editing" ;;
esac
echo "PASS:$deps"
