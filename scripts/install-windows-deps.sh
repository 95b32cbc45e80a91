#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need, when it is
# missing: MinGW-w64 for i686 and x86_64 (win32 and posix thread models),
# Wine for 32- and 64-bit programs (wine32 needs the i386 architecture), and
# the GoogleTest sources the Windows tests are built from.  Does nothing when
# everything is there; otherwise needs root (apt-get).  The list is the
# windows set of scripts/deps.sh, kept there once.
set -euo pipefail

"$(dirname "${BASH_SOURCE[0]}")/deps.sh" windows
echo "windows deps: all present"
