#!/usr/bin/env bash
# The API reference: Doxygen renders the public headers without a warning,
# the page of q8api.h documents each of the 63 exported functions, the C++
# layer's classes have their pages, and the runs fail on a header whose
# comments leave something out: altered copies of q8api.h (a parameter, a
# result, a whole comment taken away) must each stop the check, and a copy
# of q8api.hpp with a member's comment taken away the reference, naming what
# lacks its comment.
# Usage: check_reference.sh DOXYGEN DOCS_DIR SOURCE_DIR
#   DOCS_DIR  BUILD/docs/api, where CMake wrote Doxyfile.check and
#             Doxyfile.reference
set -euo pipefail
doxygen=$1 docs=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for name in check reference; do
    (cd "$docs" && "$doxygen" "Doxyfile.$name") >"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log"; fail "doxygen Doxyfile.$name"; }
done
page=$docs/reference/html/q8api_8h.html
[ -f "$page" ] || fail "no $page"
# Each function with its detailed documentation: the anchor Doxygen gives
# a documented member, then its name.
missing=""
while read -r function; do
    grep -q "memname\">.*$function\b" "$page" || missing+=" $function"
done < <(sed -n 's/^ *\(Q8_[A-Za-z0-9]*\)$/\1/p' "$src/include/q8api.def")
[ -z "$missing" ] || fail "the reference documents no:$missing"
[ "$(sed -n 's/^ *\(Q8_[A-Za-z0-9]*\)$/\1/p' "$src/include/q8api.def" | wc -l)" -eq 63 ] ||
    fail "q8api.def does not list 63 functions"
grep -q 'q8_result_meaning' "$docs/reference/html/q8api__results_8h.html" ||
    fail "the reference has no q8_result_meaning"
for page in classq8_1_1reader classq8_1_1cpu__card classq8_1_1mifare__card classq8_1_1error; do
    [ -f "$docs/reference/html/$page.html" ] || fail "the reference has no $page.html"
done

# A copy of the headers that a run (check or reference) reads instead of
# include/, one of them altered.
check_copy() {  # LABEL RUN HEADER SED-SCRIPT EXPECTED-TEXT
    local label=$1 run=$2 header=$3 script=$4 expected=$5 dir=$work/$1
    mkdir -p "$dir/include" "$dir/out"
    cp "$src/include/q8api.h" "$src/include/q8api_results.h" "$src/include/q8api.hpp" "$dir/include/"
    sed -i "$script" "$dir/include/$header"
    cmp -s "$src/include/$header" "$dir/include/$header" && fail "$label: the copy is unchanged"
    sed -e "s|$src/include/|$dir/include/|g" -e "s|^OUTPUT_DIRECTORY .*|OUTPUT_DIRECTORY = $dir/out|" \
        "$docs/Doxyfile.$run" >"$dir/Doxyfile"
    if (cd "$dir" && "$doxygen" Doxyfile) >"$dir/log" 2>&1; then
        fail "$label: the $run passed"
    fi
    grep -q "$expected" "$dir/log" || { cat "$dir/log"; fail "$label: no word of $expected"; }
    echo "ok: $label fails the $run"
}
check_copy no-param check q8api.h '/@param baudRate/d' "parameter 'baudRate'"
check_copy no-return check q8api.h '/@return Q8_OK, Q8_E_INVALID_HANDLE, Q8_E_COMM_FAILURE (closing/,+1d' \
    "return type of member Q8_Disconnect"
check_copy no-comment check q8api.h 's|^/\*\* @copydoc Q8_TypeACpuTransmit \*/$||' "Q8_TypeBCpuTransmit"
check_copy no-code-comment check q8api.h 's|^\(#define Q8_E_TIMEOUT  *0x3011u\) /\*\*<.*|\1|' "Q8_E_TIMEOUT"
check_copy no-member-comment reference q8api.hpp '/\/\/\/ Moves the card to position\./d' "move_card"
echo "reference ok: 63 functions, the C++ layer's classes, every check bites"
