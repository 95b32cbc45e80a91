#!/usr/bin/env bash
# Makes Doxygen's section-3 man pages (MAN_LINKS = YES) what Debian installs:
# a page that only says ".so man3/PAGE" becomes a link to PAGE, each page
# is compressed (gzip -9n), and the pages of names that are not the
# library's own (a struct's members: st0, reserved, ...) are left out, as
# they would shadow other pages of those names.
# Usage: man-links.sh MAN3-DIRECTORY
set -euo pipefail
cd "$1"
for page in *.3; do
    case $page in
        Q8_* | Q8API_* | q8_result_* | q8api*.h.3 | ReaderStatus.3) ;;
        *) rm -f "$page"; continue ;;
    esac
    target=$(sed -n '1s|^\.so man3/\(.*\)$|\1|p' "$page")
    if [ -n "$target" ] && [ "$(wc -l <"$page")" -le 1 ]; then
        rm -f "$page"
        ln -sf "$target.gz" "$page.gz"
    fi
done
for page in *.3; do
    [ -e "$page" ] && gzip -9nf "$page"
done
# A link to a page that is not there would leave man with nothing to show.
for link in *.3.gz; do
    [ -e "$link" ] || { echo "man-links.sh: $link leads nowhere" >&2; exit 1; }
done
