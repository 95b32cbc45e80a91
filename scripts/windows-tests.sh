#!/usr/bin/env bash
# Builds q8api.dll for 32- and 64-bit Windows with MinGW-w64 and runs the
# Windows test suite under Wine, without a display:
#   - the export, import and import-library tables of each DLL (objdump/nm),
#   - the unit tests (scripted port, virtual clock),
#   - the DLL loaded at run time (exports, __stdcall, unload),
#   - the import libraries linked by a program,
#   - the end-to-end suite against q8emu, whose pseudo-terminals the test
#     Wine prefix maps as COM5, COM6 and COM12,
# then times one status transaction under Wine and on Linux.
# Ends with the line "N passed, N failed" and exits non-zero on a failure.
#
# usage: scripts/windows-tests.sh [--build DIR] [--q8emu PATH] [--arch i686|x86_64|both]
#                                 [--no-bench]
#   --build DIR    build tree (default: build/windows)
#   --q8emu PATH   the Linux emulator (default: $Q8EMU, else build/default/emulator/q8emu
#                  or build/emulator/q8emu, else one built here)
#   Q8_JOBS=N      build with N jobs (default: the cores)
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/windows
q8emu=${Q8EMU:-}
arches="i686 x86_64"
bench=1
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --q8emu) q8emu=$2; shift 2 ;;
    --arch) case $2 in both) arches="i686 x86_64" ;; i686|x86_64) arches=$2 ;;
              *) echo "windows-tests: --arch takes i686, x86_64 or both" >&2; exit 2 ;; esac; shift 2 ;;
    --no-bench) bench=0; shift ;;
    -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-tests: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${Q8_JOBS:-$(nproc 2>/dev/null || echo 4)}

passed=0 failed=0 skipped=0
failures=()
note() { echo "== $*"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL $1"; }
finish() {
  cleanup
  echo
  [ $skipped -gt 0 ] && echo "($skipped skipped)"
  [ ${#failures[@]} -gt 0 ] && printf 'failed: %s\n' "${failures[@]}"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# ---- tools ---------------------------------------------------------------
"$repo/scripts/install-windows-deps.sh" || { fail "installing MinGW-w64 and Wine"; finish; }

# ---- the Linux emulator --------------------------------------------------
for candidate in "$repo/build/default/emulator/q8emu" "$repo/build/emulator/q8emu"; do
  if [ -z "$q8emu" ] && [ -x "$candidate" ]; then q8emu=$candidate; fi
done
if [ -z "$q8emu" ]; then
  note "building q8emu for Linux in $build/linux"
  if cmake -S "$repo" -B "$build/linux" -DQ8_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >"$build/linux-configure.log" 2>&1 &&
     cmake --build "$build/linux" -j"$jobs" --target q8emu q8api >"$build/linux-build.log" 2>&1; then
    q8emu=$build/linux/emulator/q8emu
  else
    fail "building q8emu (see $build/linux-build.log)"; finish
  fi
fi
[ -x "$q8emu" ] || { fail "no q8emu at $q8emu"; finish; }

# ---- Wine prefix ---------------------------------------------------------
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
emulator_pids=()
cleanup() {
  local pid
  # bash reaps a child that ended early at once, and where pid numbers are
  # few (32768) its number soon belongs to another process: only an emulator
  # that is still this shell's child is signalled.
  for pid in "${emulator_pids[@]}"; do
    if [ "$(ps -o ppid= -o comm= -p "$pid" 2>/dev/null | xargs)" = "$$ q8emu" ]; then
      kill "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  emulator_pids=()
  [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1
  return 0
}
trap 'cleanup; exit 130' INT TERM
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  note "creating the Wine prefix $WINEPREFIX"
  timeout 300 wineboot -i >"$build/wineboot.log" 2>&1 || { fail "wineboot -i (see $build/wineboot.log)"; finish; }
fi
wineserver -p 60 >/dev/null 2>&1  # one server for every program of this run

# ---- emulators on COM ports ----------------------------------------------
# q8emu in the background, its standard output in OUT.  OUT is emptied here,
# not by the background redirection: a wait for its lines may run before the
# child has opened the file, and would then read the lines of an emulator
# from an earlier run in this tree, long gone.
spawn_emulator() {  # spawn_emulator OUT ERR [Q8EMU OPTIONS...]
  local out=$1 err=$2
  shift 2
  : >"$out"
  "$q8emu" --control 0 "$@" </dev/null >"$out" 2>"$err" &
  emulator_pids+=($!)
}

# Each q8emu prints "device /dev/pts/N", "control 127.0.0.1:PORT" and
# "control-secret FILE"; the tests read the secret from FILE, which Wine
# reaches through its drive Z: (the Unix root).
lines=""
start_emulator() {  # start_emulator COM [Q8EMU OPTIONS...]
  local com=$1 out=$build/q8emu-com$1.out device="" control="" secret="" i
  shift
  spawn_emulator "$out" "$build/q8emu-com$com.err" "$@"
  for i in $(seq 1 100); do
    device=$(sed -n 's/^device //p' "$out")
    control=$(sed -n 's/^control 127\.0\.0\.1://p' "$out")
    secret=$(sed -n 's/^control-secret //p' "$out")
    [ -n "$device" ] && [ -n "$control" ] && [ -n "$secret" ] && break
    sleep 0.1
  done
  if [ -z "$device" ] || [ -z "$control" ] || [ -z "$secret" ]; then
    fail "starting q8emu for COM$com (see $build/q8emu-com$com.err)"
    return 1
  fi
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com$com"
  lines+="${lines:+,}$com:$control:Z:${secret//\//\\}"
}

# ---- running a test program under Wine -----------------------------------
# Counts the GoogleTest results; a program that dies without its summary
# counts as one failure.
run_gtest() {  # run_gtest LABEL DIR EXE [ARGS...]
  local label=$1 dir=$2 exe=$3; shift 3
  local log=$dir/$exe.log rc p f s
  (cd "$dir" && timeout 900 wine "$exe" --gtest_brief=1 "$@") >"$log" 2>&1
  rc=$?
  sed -i 's/\r$//' "$log"  # the programs write DOS line ends
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  # Brief output names each failed test once and prints no failure count.
  f=$(grep -E '^\[  FAILED  \] [A-Za-z_]' "$log" | sed 's/[,(].*//' | sort -u | wc -l)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}[.,].*/\1/p' "$log" | tail -1)
  p=${p:-0} f=${f:-0} s=${s:-0}
  passed=$((passed + p)); skipped=$((skipped + s))
  if [ "$f" -gt 0 ]; then
    failed=$((failed + f))
    grep -E '^\[  FAILED  \] [A-Za-z_]' "$log" | sed 's/[,(].*//' | sort -u | sed "s/^/  $label /"
    failures+=("$label $exe ($f tests, see $log)")
  elif [ $rc -ne 0 ]; then
    fail "$label $exe exited with $rc without a failed test (see $log)"
  fi
  grep -A1 ': Skipped$' "$log" | grep -vE ': Skipped$|^--$' | sed "s/^/  $label skipped: /"
  echo "$label $exe: $p passed, $f failed, $s skipped"
}

for com in 5 6 12; do start_emulator $com || finish; done
export Q8_WINDOWS_LINES=$lines
note "emulators on COM5, COM6, COM12 ($lines)"

for arch in $arches; do
  lib=$build/$arch tests=$build/tests-$arch
  note "$arch: building q8api.dll"
  if ! { cmake -S "$repo" -B "$lib" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-$arch.cmake" \
           -DCMAKE_BUILD_TYPE=Release -DQ8_WERROR=ON -DQ8_BUILD_TESTS=OFF -DQ8_BUILD_TOOLS=OFF &&
         cmake --build "$lib" -j"$jobs"; } >"$build/$arch-build.log" 2>&1; then
    fail "$arch build of q8api.dll (see $build/$arch-build.log)"; continue
  fi
  while read -r line; do
    echo "$line"
    case $line in ok*) passed=$((passed + 1)) ;; FAIL*) failed=$((failed + 1)); failures+=("${line#FAIL }") ;; esac
  done < <("$repo/tests/windows/check-dll-tables.sh" "$arch" "$lib" "$repo/include/q8api.def")

  note "$arch: building the Windows tests"
  # The test programs are built unoptimised, which is quicker; what they
  # test, q8api.dll, is the optimised build above.
  if ! { cmake -S "$repo/tests/windows" -B "$tests" \
           -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-$arch.cmake" \
           -DQ8_MINGW_THREAD_MODEL=posix -DCMAKE_BUILD_TYPE=Debug -DQ8_LIBRARY_BUILD="$lib" &&
         cmake --build "$tests" -j"$jobs"; } >"$build/tests-$arch-build.log" 2>&1; then
    fail "$arch build of the Windows tests (see $build/tests-$arch-build.log)"; continue
  fi
  for exe in q8_unit.exe q8_implib.exe q8_dynamic.exe q8_e2e.exe; do
    run_gtest "$arch" "$tests" "$exe"
  done
done

# ---- one status transaction, Wine and Linux ------------------------------
# The same program on both sides, each against two emulators: one that
# answers at once and one that spaces its bytes as a 9600 baud line would.
if [ $bench -eq 1 ]; then
  start_emulator 20 || finish
  start_emulator 21 --pace 9600 || finish
  for arch in $arches; do
    [ -f "$build/tests-$arch/q8_status_time.exe" ] || continue
    for com in 20 21; do
      label="wine $arch, $( [ $com = 20 ] && echo 'answers at once' || echo 'paced 9600')"
      (cd "$build/tests-$arch" && timeout 300 wine q8_status_time.exe "$com") | sed "s/^/time: $label: /"
    done
  done
  # On Linux, against the shared library that came with the emulator.
  linux_lib=$(cd "$(dirname "$q8emu")/../link" 2>/dev/null && pwd)
  linux_time=$build/q8_status_time
  if [ -f "$linux_lib/libq8api.so" ] &&
     g++ -std=c++17 -O2 -I"$repo/include" "$repo/tests/windows/status_time.cpp" -o "$linux_time" \
       -L"$linux_lib" -lq8api -Wl,-rpath,"$linux_lib" 2>"$build/linux-time.log"; then
    for pace in 0 9600; do
      out=$build/q8emu-linux-$pace.out
      spawn_emulator "$out" /dev/null --pace $pace
      port=""
      for i in $(seq 1 100); do
        port=$(sed -n 's/^port //p' "$out"); [ -n "$port" ] && break; sleep 0.1
      done
      label="linux, $( [ $pace = 0 ] && echo 'answers at once' || echo 'paced 9600')"
      timeout 300 "$linux_time" "$port" | sed "s/^/time: $label: /"
    done
  else
    echo "time: linux: not measured (no libq8api.so beside q8emu, or see $build/linux-time.log)"
  fi
fi

finish
