#!/usr/bin/env bash
# Checks a built q8api.dll and its import libraries as the linker left them:
#  - the DLL is of the expected machine,
#  - its export table holds exactly the names of include/q8api.def, with no
#    decoration (no leading underscore, no @N),
#  - it imports from system DLLs only (no MinGW runtime DLL),
#  - both import libraries (libq8api.dll.a, q8api.lib) provide every
#    function under the symbol a caller of the header references.
# usage: check-dll-tables.sh i686|x86_64 LIBRARY_BUILD_DIR DEF_FILE
# Prints one line per check ("ok ..." or "FAIL ...") and exits non-zero on
# any failure.
set -uo pipefail

arch=$1 build=$2 def=$3
case $arch in
  i686)   triple=i686-w64-mingw32;   format=pei-i386;   imp='__imp__' ;;
  x86_64) triple=x86_64-w64-mingw32; format=pei-x86-64; imp='__imp_' ;;
  *) echo "FAIL unknown architecture '$arch'"; exit 2 ;;
esac
dll=$build/link/q8api.dll
failures=0
check() {  # check NAME COMMAND...: runs COMMAND, prints ok/FAIL NAME
  local name=$1; shift
  local out
  if out=$("$@" 2>&1); then
    echo "ok   $arch $name"
  else
    echo "FAIL $arch $name"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/     /'
    failures=$((failures + 1))
  fi
}

listed=$(sed -n 's/^[[:space:]]*\(Q8_[A-Za-z0-9_]*\).*/\1/p' "$def" | sort)
dump=$("$triple-objdump" -p "$dll")

machine() { grep -q "file format $format" <<<"$dump" || { echo "not $format"; return 1; }; }
exports() {
  local exported
  exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
             sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
  [ "$(grep -c . <<<"$listed")" -eq 63 ] || { echo "the export list does not hold 63 names"; return 1; }
  if [ "$exported" != "$listed" ]; then
    diff <(echo "$listed") <(echo "$exported") | sed 's/^</missing:/; s/^>/extra:  /' | grep -E '^(missing|extra)'
    return 1
  fi
}
imports() {
  local bad
  bad=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" |
        grep -viE '^(kernel32|user32|advapi32|ntdll|msvcrt|ucrtbase|ws2_32)\.dll$|^api-ms-win-' || true)
  [ -z "$bad" ] || { echo "non-system imports: $bad"; return 1; }
}
import_library() {
  local lib=$1 syms name bytes missing=""
  syms=$("$triple-nm" "$lib" 2>/dev/null | awk '$2 == "I" { print $3 }')
  for name in $listed; do
    if [ "$arch" = i686 ]; then
      bytes=$(sed -n "s/^[[:space:]]*$name@\([0-9]*\).*/\1/p" "$build/link/q8api-stdcall.def")
      grep -qx "${imp}${name}@${bytes}" <<<"$syms" || missing+=" ${name}@${bytes}"
    else
      grep -qx "${imp}${name}" <<<"$syms" || missing+=" $name"
    fi
  done
  [ -z "$missing" ] || { echo "missing:$missing"; return 1; }
}

check "q8api.dll is $format" machine
check "exports exactly the 63 listed names, undecorated" exports
check "imports only system DLLs" imports
check "libq8api.dll.a imports every function as callers reference it" import_library "$build/link/libq8api.dll.a"
check "q8api.lib imports every function as callers reference it" import_library "$build/link/q8api.lib"
exit $((failures > 0))
