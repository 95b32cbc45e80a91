#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds examples/reader.cpp
# against it through find_package(q8api) as a C++17 program, and runs it
# against q8emu with a contact CPU card inside.
# Usage: check_cpp_consumer.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
emu_pid=
cleanup() {
    [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libq8api.so' | head -n 1)")
[ -e "$work/prefix/include/q8api.hpp" ] || { echo "missing after install: include/q8api.hpp"; exit 1; }

mkdir "$work/consumer"
cp "$src/examples/reader.cpp" "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(q8api REQUIRED)
add_executable(reader reader.cpp)
target_compile_features(reader PRIVATE cxx_std_17)
target_compile_options(reader PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(reader PRIVATE q8api::q8api)
CM
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null

# q8emu answers on a pseudo-terminal of its own until its standard input ends.
mkfifo "$work/emu-in"
"$build/emulator/q8emu" --card cpu <"$work/emu-in" >"$work/emu-out" &
emu_pid=$!
exec 3>"$work/emu-in"
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/emu-out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "q8emu printed no port"; cat "$work/emu-out"; exit 1; }

out=$(LD_LIBRARY_PATH="$libdir" "$work/consumer/build/reader" "$port" 2>&1) || {
    echo "the C++ consumer failed: $out"; exit 1; }
exec 3>&-
wait "$emu_pid" || true
emu_pid=
case $out in
    *"ATR 3B 68 00 00 51 38 45 4D 55 20 54 30"*"challenge"*" 90 00"*) ;;
    *) echo "unexpected output: $out"; exit 1 ;;
esac
echo "C++ consumer ok"
