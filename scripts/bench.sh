#!/usr/bin/env bash
# Builds the benchmarks (Release, the "bench" preset) and runs every one of
# them; the run ends with each figure as a ratio beside its goal.  Then the
# Python package's calls against the same calls from C (bindings/python/bench),
# and, where pcscd and pyscard are installed, an APDU through pcscd and the
# PC/SC driver against the library, and presence polling's use of the line
# (bench/pcsc_bench.py); and, where q8xfs is built, an APDU through the
# XFS4IoT service against the library, its events to 16 clients and its
# memory (bench/xfs_bench.py, at most five minutes).
#   Q8_BENCH_DIR=DIR   build there instead of build/bench
#   arguments          passed to q8_bench (for example --benchmark_filter=Latency)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
dir=${Q8_BENCH_DIR:-build/bench}

scripts/deps.sh linux remote xfs

mkdir -p "$(dirname "$dir")"
log="$dir.build.log"
echo "[bench] building in $dir (Release)"
if ! { cmake --preset bench -B "$dir" && cmake --build "$dir" --target q8_bench q8api q8emu -j "$jobs"; } >"$log" 2>&1; then
    grep -E 'error|Error' "$log" | head -n 40
    echo "[bench] build failed; see $log" >&2
    exit 1
fi

echo "[bench] nproc $jobs; every figure below comes from this one run"
"$dir/bench/q8_bench" "$@"
case $dir in /*) abs=$dir ;; *) abs=$PWD/$dir ;; esac
Q8API_LIBRARY="$abs/link/libq8api.so" Q8EMU="$abs/emulator/q8emu" \
    python3 bindings/python/bench/bench_calls.py
if cmake --build "$dir" --target q8xfs q8xfs_bench_client -j "$jobs" >>"$log" 2>&1 &&
   /usr/bin/python3 -c 'import websockets' >/dev/null 2>&1; then
    timeout 300 /usr/bin/python3 bench/xfs_bench.py "$abs" ||
        echo "[bench] bench/xfs_bench.py failed or ran past five minutes" >&2
else
    echo "[bench] XFS4IoT figures skipped: q8xfs not built (Boost 1.81 with Boost.JSON?) or python3-websockets missing"
fi
if [ -e /usr/include/PCSC/ifdhandler.h ] && [ -x /usr/sbin/pcscd ] &&
   /usr/bin/python3 -c 'import smartcard' >/dev/null 2>&1; then
    cmake --build "$dir" --target ifd_q8 -j "$jobs" >>"$log" 2>&1
    Q8_BUILD_DIR="$abs" /usr/bin/python3 bench/pcsc_bench.py
fi
