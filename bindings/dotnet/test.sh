#!/usr/bin/env bash
# Builds the C# binding, its tests and the example with Mono's mcs, and runs
# them on Mono against the library of a build tree and q8emu.  The last line
# is "N passed, N failed".
#   bindings/dotnet/test.sh [BUILD_DIR [FILTER]]   (default build/default, built already;
#                                                  FILTER runs the tests whose name has it)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd) || { echo "no build tree"; echo "0 passed, 1 failed"; exit 1; }
filter=${2:-}
out=$build/dotnet
lib=$build/link
emu=$build/emulator/q8emu
mkdir -p "$out"

fail() { echo "$1"; echo "0 passed, 1 failed"; exit 1; }
[ -e "$lib/libq8api.so.1" ] || fail "no $lib/libq8api.so.1: build the library first"
[ -x "$emu" ] || fail "no $emu: build q8emu first"

# Every public member of the binding is documented: a missing XML comment
# (CS1591) is an error there like any warning; the tests and the example are
# no public interface.
mcs_flags=(-nologo -warnaserror+ -nowarn:1591)
mcs -nologo -warnaserror+ -target:library -out:"$out/Q8Api.dll" -doc:"$out/Q8Api.xml" "$here"/Q8Api/*.cs ||
    fail "the binding does not compile"
cp "$here/Q8Api/Q8Api.dll.config" "$out/"
mcs "${mcs_flags[@]}" -out:"$out/Q8Api.Tests.exe" -r:"$out/Q8Api.dll" -r:System.Core.dll "$here"/tests/*.cs ||
    fail "the tests do not compile"
mcs "${mcs_flags[@]}" -out:"$out/Status.exe" -r:"$out/Q8Api.dll" "$here/examples/Status.cs" ||
    fail "the example does not compile"

# The library is found where the dynamic loader looks (Q8Api.dll.config maps
# "q8api" to libq8api.so.1): here the build tree, through LD_LIBRARY_PATH.
export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export Q8_SOURCE_DIR=$root Q8EMU=$emu
cd "$out" || exit 1
mono --debug Q8Api.Tests.exe $filter 2>&1 | tee "$out/tests.log" | grep -v '^ok '
line=$(tail -n 1 "$out/tests.log")
passed=$(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed$/\1/p' <<<"$line")
failed=$(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed$/\2/p' <<<"$line")
[ -n "$passed" ] || { passed=0; failed=1; echo "the test runner ended early"; }

# The example program against q8emu with a contact CPU card.
fifo=$(mktemp -u "$out/emu-in.XXXXXX")
mkfifo "$fifo"
# Emptied first: the child opens its output only once the fifo has a writer,
# and the loop below must not read the port of an earlier run's emulator.
: >"$out/example-emu.out"
"$emu" --card cpu <"$fifo" >"$out/example-emu.out" &
emu_pid=$!
exec 3>"$fifo"
rm -f "$fifo"
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$out/example-emu.out")
    [ -n "$port" ] && break
    sleep 0.1
done
# With the runtime package's file alone, libq8api.so.1 without the
# development link libq8api.so: what a user who installed only that has.
runtime=$out/runtime-only
rm -rf "$runtime" && mkdir -p "$runtime" && cp -L "$lib/libq8api.so.1" "$runtime/"
if example=$(LD_LIBRARY_PATH=$runtime mono Status.exe "$port" 2>&1) && [[ $example == *"ATR 3B-68-00-00"*"-90-00"* ]]; then
    passed=$((passed + 1)); echo "ok   the example program, with libq8api.so.1 alone"
else
    failed=$((failed + 1)); echo "FAIL the example program: $example"
fi
exec 3>&-
wait "$emu_pid" 2>/dev/null
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
