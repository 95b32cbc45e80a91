#!/usr/bin/env bash
# Builds the library, the emulator and q8ctl, then walks through a whole
# session against an emulated reader on a pseudo-terminal.
#   scripts/demo.sh [--trace]    (--trace shows the bytes on the line)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh linux
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/default -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ8_BUILD_TESTS=OFF >/dev/null
cmake --build build/default -j "$jobs" --target q8ctl q8emu >/dev/null
exec build/default/tools/q8ctl --virtual "$@" demo
