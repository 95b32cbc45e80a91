#!/usr/bin/env bash
# A man page against the program it documents: the page renders without a
# warning, names the program and its --version, and holds every option of
# its --help; q8ctl's also holds each command's own help, and its --help
# keeps each command's usage and summary apart as help2man needs them.  With --expect-stale
# the check must fail instead (a page checked against another program), so
# that a check which can never fail is itself caught.
# Usage: check_man_pages.sh [--expect-stale] PROGRAM PAGE
set -euo pipefail
stale=false
[ "${1:-}" = --expect-stale ] && { stale=true; shift; }
program=$1 page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

problems=()
check() {
    local name
    name=$(basename "$program")
    [ -s "$page" ] || { problems+=("no page $page"); return; }
    # The page as a reader sees it, one long line per paragraph, hyphens
    # and quotes as typed.
    if ! GROFF_NO_SGR=1 groff -man -Tutf8 -ww -rLL=300n -P-c "$page" >"$work/text" 2>"$work/warnings"; then
        problems+=("groff cannot render $page")
    fi
    [ -s "$work/warnings" ] && problems+=("groff warns: $(head -n 3 "$work/warnings")")
    sed -i -e 's/\x08.//g' -e 's/‐/-/g' -e 's/−/-/g' -e "s/[’‘]/'/g" "$work/text"

    "$program" --help >"$work/help"
    local version
    version=$("$program" --version | head -n 1)
    grep -qF "$version" "$work/text" || problems+=("the page does not carry '$version'")
    grep -qE "^ +$name - " "$work/text" || problems+=("the page's NAME is not $name")

    # Long options as words; a short one as "-x," or "-x " as --help lays
    # them out, not as the start of a long one.
    local option
    for option in $(grep -oE -- '(^|[ ,[])--[a-z][a-z0-9-]*' "$work/help" | sed 's/^[ ,[]//' | sort -u); do
        grep -qE -- "$option([^a-z0-9-]|$)" "$work/text" || problems+=("--help has $option, the page does not")
    done
    for option in $(grep -oE -- '^ +-[a-zA-Z0-9],' "$work/help" | tr -d ' ,' | sort -u); do
        grep -qE -- "(^|[^a-zA-Z0-9-])$option," "$work/text" || problems+=("--help has $option, the page does not")
    done
    if [ "$name" = q8ctl ]; then
        # Each command's line holds its usage and, two blanks or more
        # further, its summary, or the usage alone with the summary indented
        # on the next line: help2man splits the columns at two blanks.
        local merged
        merged=$(awk '/ commands:/ { inside = 1; next } /^Options/ { inside = 0 }
                inside && pending { if ($0 !~ /^    /) print pending; pending = "" }
                inside && /^  [a-z]/ { rest = substr($0, 3); if (rest !~ /  /) pending = $0 }
                END { if (pending) print pending }' "$work/help")
        if [ -n "$merged" ]; then problems+=("--help runs a usage into its summary: $merged"); fi
        local command
        for command in $(awk '/ commands:/ { inside = 1; next } /^Options/ { inside = 0 }
                inside && /^  [a-z][a-z0-9-]*( |$)/ && $1 != "help" { print $1 }' "$work/help"); do
            local usage
            usage=$("$program" help "$command" | head -n 1)
            grep -qF "$usage" "$work/text" || problems+=("the page has no '$usage'")
        done
    fi
}
check

if $stale; then
    [ ${#problems[@]} -gt 0 ] || { echo "FAIL: $page passes against $program"; exit 1; }
    echo "ok: $page does not pass against $program (${#problems[@]} differences)"
    exit 0
fi
if [ ${#problems[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${problems[@]}"
    echo "The page is made from the program when it is built: rebuild, or see docs/man/man-page.sh."
    exit 1
fi
echo "ok: $page follows $program --help"
