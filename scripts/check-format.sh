#!/usr/bin/env bash
# Checks every C and C++ file git tracks against .clang-format; lists the
# files that differ and how to mend them.  Exit 0 when all are formatted.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' 2>/dev/null)
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
bad=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -ne 0 ]; then
    printf 'not formatted: %s\n' "${bad[@]}"
    echo "format them with: clang-format -i ${bad[*]}"
    echo "format: 0 passed, 1 failed"
    exit 1
fi
echo "format: ${#files[@]} files formatted"
echo "format: 1 passed, 0 failed"
