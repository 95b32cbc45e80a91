#!/usr/bin/env bash
# Builds the library, the emulator and q8ctl, then walks through a whole
# session against an emulated reader on a pseudo-terminal.
#   scripts/demo.sh [--trace]    (--trace shows the bytes on the line)
# It shares build/default with scripts/test.sh and configures it from the
# same preset, which sets every option: whichever runs first, the other finds
# the tree as it needs it and builds only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh linux
jobs=${Q8_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ -n "${Q8_JOBS:-}" ] || [ "$jobs" -le 6 ] || jobs=6
mkdir -p build
if ! { cmake --preset default && cmake --build build/default -j "$jobs" --target q8ctl q8emu; } \
    >build/demo.log 2>&1; then
    tail -n 30 build/demo.log >&2
    echo "demo: building q8ctl and q8emu failed; the whole log is build/demo.log" >&2
    exit 1
fi
exec build/default/tools/q8ctl --virtual "$@" demo
