#!/usr/bin/env bash
# Writes CHANGELOG.md as a Debian changelog, compressed as Debian wants it
# (gzip -9n: no name or time stamp, so that the file is the same on every
# build).  Each "## VERSION (YYYY-MM-DD)" release is an entry, each "###"
# heading a starred line, each "- " item a dashed one below it, rewrapped
# to fit 80 columns.
# Usage: debian-changelog.sh CHANGELOG.md SOURCE-NAME MAINTAINER OUTPUT.gz
set -euo pipefail
changelog=$1 source=$2 maintainer=$3 output=$4

LC_ALL=C awk -v source="$source" -v maintainer="$maintainer" '
    function wrap(text, first, rest,    n, words, i, line) {
        n = split(text, words, " ")
        line = first
        for (i = 1; i <= n; i++) {
            if (line != first && length(line) + 1 + length(words[i]) > 78) {
                print line
                line = rest
            }
            line = line (line == first || line == rest ? "" : " ") words[i]
        }
        if (line != first && line != rest) print line
    }
    function flush() {
        if (item != "") wrap(item, "    - ", "      ")
        item = ""
    }
    function close_entry() {
        flush()
        if (version != "") {
            cmd = "date -u -R -d " date
            cmd | getline stamp
            close(cmd)
            print ""
            print " -- " maintainer "  " stamp
        }
    }
    /^## / {
        close_entry()
        if (version != "") print ""
        version = $2
        date = $3
        gsub(/[()]/, "", date)
        print source " (" version ") unstable; urgency=medium"
        next
    }
    version == "" { next }
    /^### / { flush(); sub(/^### /, ""); print ""; wrap($0, "  * ", "    "); next }
    /^- / { flush(); sub(/^- /, ""); item = $0; next }
    /^  +[^ ]/ { sub(/^ +/, ""); item = item " " $0; next }
    /^$/ { flush(); next }
    END { close_entry() }
' "$changelog" | gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
