#!/usr/bin/env bash
# The README shows example programs as they are: each file is the source, and
# the fenced block that follows a line "<!-- PATH -->" must be the exact text
# of the file PATH (relative to the source tree).  examples/status.c must be
# one of them.
# Usage: check_readme_example.sh SOURCE_DIR [--update]
#   --update  writes each file's text into its block
set -euo pipefail
src=$1 readme=$1/README.md
marker_re='^<!-- ([A-Za-z0-9_./-]+) -->$'
paths=$(sed -nE "s/$marker_re/\\1/p" "$readme")
grep -qx 'examples/status.c' <<<"$paths" ||
    { echo "README.md has no line '<!-- examples/status.c -->' before the program"; exit 1; }

# The block after the marker of PATH.
block() {  # path
    awk -v marker="<!-- $1 -->" '
        state == 0 { if ($0 == marker) state = 1; next }
        state == 1 { if ($0 ~ /^```/) state = 2; else exit; next }
        state == 2 { if ($0 == "```") exit; print }' "$readme"
}

if [ "${2:-}" = --update ]; then
    # Each marked block's lines replaced by its file.
    awk -v src="$src" '
        state == 0 { print; if (match($0, /^<!-- [A-Za-z0-9_.\/-]+ -->$/)) { file = src "/" substr($0, 6, length($0) - 9); state = 1 }; next }
        state == 1 { print; if ($0 ~ /^```/) { while ((getline line < file) > 0) print line; close(file); state = 2 } else state = 0; next }
        state == 2 { if ($0 == "```") { print; state = 0 }; next }' "$readme" >"$readme.new"
    mv "$readme.new" "$readme"
    exit 0
fi

status=0
for path in $paths; do
    if ! diff -u --label "$path" --label "README.md (the block after <!-- $path -->)" "$src/$path" \
        <(block "$path"); then
        echo "README.md's copy of $path differs from the file"
        status=1
    fi
done
if [ $status -ne 0 ]; then
    echo "to copy the files into the README: tests/docs/check_readme_example.sh $src --update"
    exit 1
fi
echo "README programs ok: $(tr '\n' ' ' <<<"$paths")"
