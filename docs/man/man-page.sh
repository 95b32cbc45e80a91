#!/usr/bin/env bash
# Writes the man page of a program of the tree (q8ctl, q8emu, q8xfs) from
# its own --help and --version, with help2man, so the page says what the
# program it ships with says.  For q8ctl each command's help (q8ctl help COMMAND) follows as a
# COMMANDS section, the commands taken from the list in --help, so a new
# command joins the page with nothing to edit here.
# Usage: man-page.sh PROGRAM SUMMARY INCLUDE OUTPUT
#   INCLUDE  help2man sections written by hand (SEE ALSO, ...)
set -euo pipefail
program=$1 summary=$2 include=$3 output=$4
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Text as roff shows it verbatim: backslashes escaped, and a line that
# starts with a dot or a quote is not read as a request.
verbatim() {
    sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
}

cp "$include" "$work/sections.h2m"
if [ "$name" = q8ctl ]; then
    # The rule of q8ctl's --help: under a "... commands:" heading, each line
    # indented by two spaces starts with a command, until "Options"; help
    # itself is the one command without help of its own.
    commands=$("$program" --help | awk '
        / commands:/ { inside = 1; next }
        /^Options/ { inside = 0 }
        inside && /^  [a-z][a-z0-9-]*( |$)/ && $1 != "help" { print $1 }')
    if [ -z "$commands" ]; then
        echo "$name --help lists no commands under a '... commands:' heading" >&2
        exit 1
    fi
    {
        echo "[COMMANDS]"
        echo "Each command's own help, as \\fBq8ctl help\\fR \\fICOMMAND\\fR prints it."
        for command in $commands; do
            echo ".SS $command"
            echo ".nf"
            "$program" help "$command" | verbatim
            echo ".fi"
        done
    } >>"$work/sections.h2m"
fi

help2man --no-info --no-discard-stderr --name="$summary" --include="$work/sections.h2m" \
    --output="$work/page" "$program"
mv "$work/page" "$output"
