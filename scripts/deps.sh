#!/usr/bin/env bash
# Installs what the builds need when it is missing: apt-get as root, otherwise
# a list of the packages to install.
#   Usage: deps.sh SET...   (SET: linux format python pcsc xfs clang package fuzz windows
#                            dotnet docs remote browser)
# A new set is a case below; a package a set needs is one want line in it.
set -euo pipefail

need=()
want() {  # want PACKAGE CHECK-COMMAND...
    local pkg=$1; shift
    "$@" >/dev/null 2>&1 || need+=("$pkg")
}

for set in "$@"; do
    case $set in
        linux)
            want cmake command -v cmake
            want g++ command -v g++
            want make command -v make
            want gcc command -v cc
            want pkg-config command -v pkg-config
            want libgtest-dev test -e /usr/include/gtest/gtest.h
            want libgmock-dev test -e /usr/include/gmock/gmock.h
            want googletest test -d /usr/src/googletest
            want libbenchmark-dev test -e /usr/include/benchmark/benchmark.h
            want binutils command -v nm
            want clang command -v clang++   # the C++ header is built with both compilers
            want help2man command -v help2man   # the man pages of q8ctl and q8emu
            want jq command -v jq               # reads q8ctl --json in the tests
            ;;
        docs)
            want doxygen command -v doxygen
            want help2man command -v help2man
            want groff-base command -v groff
            want graphviz command -v dot        # the diagrams of docs/diagrams
            ;;
        remote)
            want ser2net command -v ser2net
            want socat command -v socat
            ;;
        browser)
            # The kiosk console's tests: a real browser (Debian's, never a
            # downloaded one) driven over the DevTools protocol.
            want chromium test -x /usr/bin/chromium
            # q8xfs serves the page; q8emu's console socket plays the person
            want libboost1.81-dev test -e /usr/include/boost/beast.hpp
            want libboost-json1.81-dev sh -c 'ls /usr/lib/*/libboost_json.so'
            want libssl-dev test -e /usr/include/openssl/ssl.h
            want python3-websockets /usr/bin/python3 -c 'import websockets'
            want python3-pytest /usr/bin/python3 -c 'import pytest'
            ;;
        format)
            want clang-format command -v clang-format
            ;;
        dotnet)
            want mono-mcs command -v mcs
            want mono-runtime command -v mono
            ;;
        pcsc)
            want libpcsclite-dev test -e /usr/include/PCSC/ifdhandler.h
            want pcscd test -x /usr/sbin/pcscd
            want pcsc-tools command -v pcsc_scan
            want opensc command -v opensc-tool
            want python3-pyscard /usr/bin/python3 -c 'import smartcard'
            want python3-pytest /usr/bin/python3 -c 'import pytest'
            want util-linux command -v unshare
            ;;
        xfs)
            want libboost1.81-dev test -e /usr/include/boost/beast.hpp
            want libboost-json1.81-dev sh -c 'ls /usr/lib/*/libboost_json.so'
            want libssl-dev test -e /usr/include/openssl/ssl.h
            want openssl command -v openssl
            want python3-websockets /usr/bin/python3 -c 'import websockets'
            want python3-jsonschema /usr/bin/python3 -c 'import jsonschema'
            want python3-pytest /usr/bin/python3 -c 'import pytest'
            ;;
        python)
            want python3-pytest /usr/bin/python3 -c 'import pytest'
            want python3-setuptools /usr/bin/python3 -c 'import setuptools'
            want python3-wheel /usr/bin/python3 -c 'import wheel'
            want python3-venv /usr/bin/python3 -c 'import ensurepip'
            ;;
        clang)
            want clang command -v clang++
            ;;
        package)
            want dpkg-dev command -v dpkg-shlibdeps
            want file command -v file
            want lintian command -v lintian
            want doxygen command -v doxygen                 # q8api-doc
            want libpcsclite-dev test -e /usr/include/PCSC/ifdhandler.h   # libifd-q8
            want libboost1.81-dev test -e /usr/include/boost/beast.hpp     # q8xfs
            want libboost-json1.81-dev sh -c 'ls /usr/lib/*/libboost_json.so'
            want libssl-dev test -e /usr/include/openssl/ssl.h
            want man-db command -v man                      # man Q8_Connect in the root
            want pcscd test -x /usr/sbin/pcscd              # pcscd finds the packaged driver
            want python3-pyscard /usr/bin/python3 -c 'import smartcard'
            want python3-pytest /usr/bin/python3 -c 'import pytest'
            want util-linux command -v unshare
            ;;
        fuzz)
            want clang command -v clang++
            want libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
            ;;
        windows)
            # MinGW-w64 for both targets in both thread models (the DLL is
            # built with win32 threads, its tests with posix), Wine for 32-
            # and 64-bit programs, and the GoogleTest sources the Windows
            # tests are built from.  scripts/install-windows-deps.sh is this set.
            want g++-mingw-w64-i686-win32 command -v i686-w64-mingw32-g++-win32
            want g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
            want g++-mingw-w64-x86-64-win32 command -v x86_64-w64-mingw32-g++-win32
            want g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
            want binutils-mingw-w64-i686 sh -c 'command -v i686-w64-mingw32-dlltool && command -v i686-w64-mingw32-objdump'
            want binutils-mingw-w64-x86-64 sh -c 'command -v x86_64-w64-mingw32-dlltool && command -v x86_64-w64-mingw32-objdump'
            want wine sh -c 'command -v wine && command -v wineboot && command -v wineserver'
            want wine64 sh -c 'command -v wine64 || test -x /usr/lib/wine/wine64'
            want wine32:i386 sh -c 'test -x /usr/lib/wine/wine || dpkg -s wine32:i386'
            want googletest test -f /usr/src/googletest/CMakeLists.txt
            ;;
    esac
done

[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]}" >&2
    echo "install them with: sudo apt-get install ${need[*]}" >&2
    case " ${need[*]} " in *i386*) echo "(32-bit Wine first needs: sudo dpkg --add-architecture i386 && sudo apt-get update)" >&2 ;; esac
    exit 1
fi
case " ${need[*]} " in
    *i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
esac
echo "installing: ${need[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
