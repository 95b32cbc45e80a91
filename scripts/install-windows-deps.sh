#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need, when it is
# missing: MinGW-w64 for i686 and x86_64 (win32 and posix thread models),
# Wine for 32- and 64-bit programs (wine32 needs the i386 architecture), and
# the GoogleTest sources the Windows tests are built from.  Does nothing when
# everything is there; otherwise needs root (apt-get).
set -euo pipefail

missing=()
for tool in i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++-posix \
            x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++-posix \
            i686-w64-mingw32-dlltool x86_64-w64-mingw32-dlltool \
            i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump wine wineboot wineserver; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x /usr/lib/wine/wine ] || missing+=("wine32 (/usr/lib/wine/wine)")
[ -x /usr/lib/wine/wine64 ] || missing+=("wine64 (/usr/lib/wine/wine64)")
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("googletest sources (/usr/src/googletest)")

if [ ${#missing[@]} -eq 0 ]; then
  echo "windows deps: all present"
  exit 0
fi
echo "windows deps: missing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "windows deps: run this script as root (it uses apt-get), or install: g++-mingw-w64-i686" \
       "g++-mingw-w64-x86-64 wine wine64 wine32:i386 googletest" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "windows deps: adding the i386 architecture for wine32"
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix \
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  wine wine64 wine32:i386 googletest >/dev/null
echo "windows deps: installed"
