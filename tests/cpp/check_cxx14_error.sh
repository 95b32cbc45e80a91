#!/bin/sh
# q8api.hpp under C++14: the build stops at the #error that asks for C++17,
# the one error the header gives, not a page of errors from what C++17 adds.
#   check_cxx14_error.sh CXX INCLUDE_DIR
cxx=$1 include=$2
if out=$(printf '#include "q8api.hpp"\n' | "$cxx" -std=c++14 -fsyntax-only -I"$include" -x c++ - 2>&1); then
    echo "FAIL: q8api.hpp compiled as C++14"; exit 1
fi
errors=$(printf '%s\n' "$out" | grep 'error:')
case $errors in
*"q8api.hpp needs C++17"*) ;;
*) echo "FAIL: no error asks for C++17:"; printf '%s\n' "$out" | head -20; exit 1 ;;
esac
count=$(printf '%s\n' "$errors" | grep -c .)
[ "$count" -eq 1 ] || { echo "FAIL: $count errors, not the one:"; printf '%s\n' "$out" | head -20; exit 1; }
echo "ok: $errors"
