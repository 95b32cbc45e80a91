#!/usr/bin/env bash
# Builds and runs every test: the Linux suite, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the thread stress test under
# ThreadSanitizer, a short fuzz run, the Windows DLLs under Wine, the
# Python and .NET bindings, the PC/SC driver in pcscd, and the kiosk
# console in a headless chromium.
# Ends with one line: "N passed, N failed".
#   Q8_SKIP="windows fuzz tsan asan format python dotnet pcsc xfs package clang docs remote
#            browser"
#     leaves stages out
#   Q8_JOBS=N  builds and tests with N jobs (default: the cores, at most 6)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${Q8_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ -n "${Q8_JOBS:-}" ] || [ "$jobs" -le 6 ] || jobs=6
skip=" ${Q8_SKIP:-} "
# Whether Q8_SKIP leaves the stage out.
skipped() { [[ $skip == *" $1 "* ]]; }

# The dependencies of the stages that run: deps.sh has a set of the same name
# for each.
sets=linux
for set in format python dotnet pcsc xfs fuzz clang package docs remote browser windows; do
    skipped "$set" || sets+=" $set"
done
# shellcheck disable=SC2086
scripts/deps.sh $sets || exit 1

passed=0 failed=0
failures=()

# A stage, or a step of one, that failed without counts of its own: one failure.
stage_failed() {  # label
    failed=$((failed + 1)); failures+=("$1")
}

# A log without the closing line of its tests: one failure, and its end shown.
no_summary() {  # name log
    echo "[$1] no test summary; see $2"; tail -n 30 "$2"
    stage_failed "$1"
}

# Adds the counts of the line "N passed, N failed" that a runner of its own
# (bindings/dotnet/test.sh, scripts/windows-tests.sh) ends its log with, and
# shows it; its N failed in summary_failed.  False when the log has none.
add_summary_counts() {  # name log
    local line p
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$2" | tail -n 1)
    [ -n "$line" ] || return 1
    p=$(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line")
    summary_failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
    passed=$((passed + p)); failed=$((failed + summary_failed))
    echo "[$1] $line"
}

# Runs ctest in a build tree and adds its counts.
run_ctest() {  # name builddir [ctest args]
    local name=$1 dir=$2; shift 2
    local log="$dir/ctest-$name.log"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") >"$log" 2>&1
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        no_summary "$name" "$log"
        return
    fi
    local total fail
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    fail=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - fail)); failed=$((failed + fail))
    echo "[$name] $line"
    if [ "$fail" -ne 0 ]; then
        failures+=("$name"); grep -E '^\s+[0-9]+ - ' "$log" | head -n 40
        grep -A12 -E ': Failure$|^==[0-9]+==ERROR|runtime error:|WARNING: ThreadSanitizer' "$log" | head -n 120
    fi
}

# Adds the counts of pytest's closing line in a log.
add_pytest_counts() {  # name log
    local name=$1 log=$2 line p f e
    line=$(grep -E '^=*\s*[0-9]+ (passed|failed|error)' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        no_summary "$name" "$log"; return
    fi
    p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    e=$(grep -oE '[0-9]+ errors?' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    passed=$((passed + p)); failed=$((failed + f + e))
    echo "[$name] $line"
    if [ $((f + e)) -ne 0 ]; then
        failures+=("$name"); grep -E '^(FAILED|ERROR) ' "$log" | head -n 40
    fi
}

# The Python package's tests (pytest) against the Linux build; adds pytest's counts.
run_python() {
    local py=python3 log=build/python.log
    "$py" -c 'import pytest' >/dev/null 2>&1 || py=/usr/bin/python3
    Q8API_LIBRARY="$root/build/default/link/libq8api.so" Q8EMU="$root/build/default/emulator/q8emu" \
        "$py" -m pytest -q -p no:cacheprovider bindings/python/tests >"$log" 2>&1
    add_pytest_counts python "$log"
}

# The PC/SC driver: its own tests (ctest label pcsc), then the README's steps
# in the real stack: cmake --install into a private prefix, and pcscd,
# pcsc_scan, opensc-tool and pyscard against q8emu with the installed driver.
run_pcsc() {
    local prefix=$root/build/pcsc-install driver example
    if [ ! -f build/default/pcsc/libifd_q8.so ]; then
        echo "[pcsc] the driver was not built; see build/default.configure.log"
        stage_failed pcsc; return
    fi
    run_ctest pcsc build/default -L pcsc
    rm -rf "$prefix"
    if ! cmake --install build/default --prefix "$prefix" >build/pcsc-install.log 2>&1; then
        tail -n 20 build/pcsc-install.log
        stage_failed "pcsc: install"; return
    fi
    driver=$(find "$prefix" -name libifd_q8.so | head -n 1)
    example=$prefix/etc/reader.conf.d/q8api
    Q8_BUILD_DIR="$root/build/default" Q8_IFD_DRIVER="$driver" Q8_IFD_EXAMPLE="$example" \
        /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/pcsc >build/pcsc.log 2>&1
    add_pytest_counts pcsc build/pcsc.log
}

# The kiosk console (xfs/console) in Debian's chromium, headless, driven over
# the DevTools protocol against q8xfs and q8emu (tests/browser); a
# screenshot of each step is kept in build/browser/.
run_browser() {  # label build-dir tests...
    local name=$1 dir=$2 log=build/$1.log start=$SECONDS
    shift 2
    rm -rf "build/$name"
    Q8_BUILD_DIR="$root/$dir" Q8_BROWSER_OUT="$root/build/$name" \
        /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" >"$log" 2>&1
    add_pytest_counts "$name" "$log"
    echo "[$name] took $((SECONDS - start)) s"
}

# The C# binding on Mono against the Linux build (bindings/dotnet/test.sh).
run_dotnet() {
    local log=build/dotnet.log
    bindings/dotnet/test.sh build/default >"$log" 2>&1
    add_summary_counts dotnet "$log" || { no_summary dotnet "$log"; return; }
    [ "$summary_failed" -eq 0 ] || { failures+=("dotnet"); grep -A3 '^FAIL ' "$log" | head -n 40; }
}

# Configures from the default preset, which sets every option, then the
# stage's own: a tree that another command configured otherwise (scripts/
# demo.sh, a developer's cmake) is put back, and warnings are errors.
build() {  # name builddir cmake-args...
    local name=$1 dir=$2; shift 2
    echo "[$name] building in $dir"
    if ! cmake --preset default -S "$root" -B "$dir" -DQ8_WERROR=ON "$@" >"$dir.configure.log" 2>&1; then
        mkdir -p "$dir"; tail -n 30 "$dir.configure.log"
        stage_failed "$name: configure"; return 1
    fi
    if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
        grep -E 'error|Error' "$dir.build.log" | head -n 40
        stage_failed "$name: build"; return 1
    fi
}

mkdir -p build
if ! skipped format; then
    if scripts/check-format.sh >build/format.log 2>&1; then
        passed=$((passed + 1)); echo "[format] $(head -n 1 build/format.log)"
    else
        stage_failed format; grep -v '^format: [0-9]' build/format.log | head -n 20
    fi
fi
# q8xfs, the XFS4IoT service, against q8emu through a Python client; every
# message it sends checked against xfs/schemas.  BUILD: the tree to test.
run_xfs() {  # label build-dir
    if [ ! -x "$2/xfs/q8xfs" ]; then
        echo "[$1] q8xfs was not built (Boost 1.81 with Boost.JSON and OpenSSL missing?)"
        stage_failed "$1"; return
    fi
    Q8_BUILD_DIR=$root/$2 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/xfs \
        >"build/$1.log" 2>&1
    add_pytest_counts "$1" "build/$1.log"
}
# The docs, pcsc and remote tests are stages of their own, left out here.
if build linux build/default -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    linux_built=true
    run_ctest linux build/default -LE 'docs|pcsc|remote'
    skipped python || run_python
    skipped dotnet || run_dotnet
    skipped pcsc || run_pcsc
    skipped xfs || run_xfs xfs build/default
fi
# The API reference (Doxygen, every warning an error), the man pages
# against the programs' --help and the diagrams against their sources, from
# the Linux tree.
if ! skipped docs && ${linux_built:-false}; then
    run_ctest docs build/default -L docs
fi
# A reader reached over TCP: the emulator behind ser2net, the library on a
# socat pseudo-terminal joined to it; ports of 127.0.0.1 chosen at run time.
if ! skipped remote && ${linux_built:-false}; then
    run_ctest remote build/default -L remote
fi
if ! skipped browser && ${linux_built:-false}; then
    run_browser browser build/default tests/browser
    echo "[browser] screenshots in build/browser/"
fi
if ! skipped asan && build asan build/asan -DCMAKE_BUILD_TYPE=Debug -DQ8_SANITIZE=ON; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest asan build/asan -LE 'docs|pcsc|remote'
    skipped pcsc || run_ctest pcsc-asan build/asan -L pcsc
    skipped xfs || run_xfs xfs-asan build/asan
    # q8emu's console socket (Boost.Beast), its clients the browser stage's.
    skipped browser || run_browser browser-asan build/asan tests/browser/test_console_socket.py
    unset ASAN_OPTIONS UBSAN_OPTIONS
fi
if ! skipped tsan && \
   build tsan build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ8_TSAN=ON -DQ8_STRESS_ONLY=ON; then
    TSAN_OPTIONS=halt_on_error=1 run_ctest tsan build/tsan -L stress
fi
if ! skipped fuzz && \
   build fuzz build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
       -DCMAKE_CXX_COMPILER=clang++ -DQ8_BUILD_FUZZ=ON -DQ8_BUILD_TESTS=ON -DQ8_FUZZ_ONLY=ON; then
    run_ctest fuzz build/fuzz -L fuzz
fi
# GCC at -O3 (the linux stage is -O2) builds the whole tree as a packager
# does, with debug information for the -dbgsym packages, and its Debian
# packages are checked, lintian and an install included
# (tests/install/check_packages.sh).
if ! skipped package && build package build/package -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DCMAKE_INSTALL_PREFIX=/usr -DQ8_BUILD_BENCH=ON; then
    if tests/install/check_packages.sh build/package "$root" >build/package.log 2>&1; then
        passed=$((passed + 1)); echo "[package] $(tail -n 1 build/package.log)"
    else
        stage_failed package; tail -n 30 build/package.log
    fi
fi
# The other compiler: clang builds the whole tree, warnings as errors.  Its
# warnings come from its front end, whatever the optimisation.
if ! skipped clang && build clang build/clang -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQ8_BUILD_BENCH=ON; then
    passed=$((passed + 1)); echo "[clang] the whole tree builds without a warning"
fi
if ! skipped windows; then
    echo "[windows] building the DLLs and running the suite under Wine"
    wlog=build/windows.log
    Q8_JOBS=$jobs scripts/windows-tests.sh >"$wlog" 2>&1
    wrc=$?
    if ! add_summary_counts windows "$wlog"; then
        stage_failed windows; tail -n 40 "$wlog"
    elif [ "$wrc" -ne 0 ]; then
        failures+=("windows"); tail -n 40 "$wlog"
    fi
fi

[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#failures[@]} -eq 0 ]
