#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the example program
# against it twice: through find_package(q8api) and through pkg-config.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/q8api.h lib/libq8api.so lib/cmake/q8api/q8apiConfig.cmake lib/pkgconfig/q8api.pc; do
    [ -e "$work/prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done

mkdir "$work/consumer"
cp "$src/examples/status.c" "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(q8api REQUIRED)
add_executable(status status.c)
target_link_libraries(status PRIVATE q8api::q8api)
CM
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null

flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs q8api)
cc -std=c99 -o "$work/status-pc" "$src/examples/status.c" $flags
# Port 0 names no device: the program runs, reaches the library, and says so.
out=$(LD_LIBRARY_PATH="$work/prefix/lib" "$work/status-pc" 0 2>&1 || true)
case $out in *"0x3000"*) ;; *) echo "unexpected output: $out"; exit 1 ;; esac
echo "install ok"
