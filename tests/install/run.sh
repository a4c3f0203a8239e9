#!/usr/bin/env bash
# Installs VARNEK into a temporary prefix and builds two consumers against it:
# one through find_package(varnek), one through pkg-config and a plain cc.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
expect='Lovelace, Ada'

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVARNEK_TESTS=OFF >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name varnek.pc)
libdir=$(dirname "$(dirname "$pc")")
for f in bin/trovex bin/varnektest include/varnek.h include/varnek.hpp \
         share/man/man1/trovex.1 share/man/man1/varnektest.1 share/man/man3/varnek.3; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
for f in libvarnek.a libvarnek.so libvarnek.so.0 cmake/varnek/varnekConfig.cmake; do
  [ -e "$libdir/$f" ] || { echo "not installed: $libdir/$f"; exit 1; }
done
cmake -DNM=nm -DLIBRARY="$libdir/libvarnek.so.0" -P "$src/tests/install/exports.cmake"
for page in man1/trovex.1 man1/varnektest.1 man3/varnek.3; do
  cmake -DGROFF=groff -DPAGE="$prefix/share/man/$page" -P "$src/man/check.cmake"
done

# `man NAME` of every exported function opens varnek(3): its page is a `.so`
# of that page, which groff resolves from the man root as man does.
mandir=$prefix/share/man
for name in $(sed -n 's/^    \([a-z_]*\);$/\1/p' "$src/pattern/varnek.map"); do
  [ -f "$mandir/man3/$name.3" ] || { echo "no man page for $name"; exit 1; }
  (cd "$mandir" && groff -ww -z -man "man3/$name.3") || { echo "man3/$name.3 does not render"; exit 1; }
  shown=$(cd "$mandir" && groff -man -Tascii -P-cbou "man3/$name.3")
  case $shown in *SYNOPSIS*"$name("*) ;; *) echo "man3/$name.3 does not show $name"; exit 1 ;; esac
  if command -v man >/dev/null; then
    MANPATH=$mandir MANWIDTH=200 man -P cat "$name" 2>/dev/null | grep -q '^SYNOPSIS' ||
      { echo "man $name does not open varnek(3)"; exit 1; }
  fi
done

# CMake: the shared and the static target.
cmake -S "$src/tests/install/cmake_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
for exe in consumer consumer_static; do
  out=$("$work/cmake/$exe")
  [ "$out" = "$expect" ] || { echo "cmake $exe printed: $out"; exit 1; }
done

# pkg-config with a plain C compiler, shared and then static.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # the flags are meant to split
cc -o "$work/pc_consumer" "$src/tests/install/consumer.c" $(pkg-config --cflags --libs varnek)
out=$(LD_LIBRARY_PATH=$libdir "$work/pc_consumer")
[ "$out" = "$expect" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
# shellcheck disable=SC2046
cc -static -o "$work/pc_static" "$src/tests/install/consumer.c" $(pkg-config --static --cflags --libs varnek)
out=$("$work/pc_static")
[ "$out" = "$expect" ] || { echo "static pkg-config consumer printed: $out"; exit 1; }

out=$(echo 'Ada Lovelace' | "$prefix/bin/trovex" '([A-Za-z]+) ([A-Za-z]+)' '\2, \1')
[ "$out" = "$expect" ] || { echo "installed trovex printed: $out"; exit 1; }
echo "install test passed"
