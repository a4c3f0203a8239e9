#!/bin/sh
# The libraries varnektest loads: libedit exactly when it was built with line
# editing, and never readline, which is GPL and may well be on the machine,
# not even through another library.
# Usage: tester_links.sh PATH-TO-VARNEKTEST ON|OFF
deps=$(ldd "$1") || { echo "FAIL: ldd $1"; exit 1; }
fail() { echo "FAIL: $1"; echo "$deps"; exit 1; }
case $deps in *libreadline*) fail "readline is linked" ;; esac
case $deps in
  *libedit.so*) [ "$2" = ON ] || fail "libedit is linked in a build without line editing" ;;
  *) [ "$2" = OFF ] || fail "no libedit in a build with line editing" ;;
esac
echo "PASS"
