#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the example program
# against it twice, through find_package(q8api) and through pkg-config (whose
# file names that prefix); the installed programs start without
# LD_LIBRARY_PATH.  Then the relocatable form (Q8_PKGCONFIG_RELOCATABLE=ON,
# chosen for one install): installed, moved elsewhere, and built against
# from there.  (check_packages.sh checks a Debian libdir, a DESTDIR staging
# tree and the packages.)
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/consumer.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cache CMAKE_INSTALL_LIBDIR) version=$(cache CMAKE_PROJECT_VERSION)
for f in include/q8api.h include/q8api_results.h "$libdir/libq8api.so" \
    "$libdir/cmake/q8api/q8apiConfig.cmake" "$libdir/pkgconfig/q8api.pc"; do
    [ -e "$prefix/$f" ] || fail "missing after install: $f"
done

build_with_find_package cmake "$prefix" "$prefix/$libdir"
pc=$prefix/$libdir/pkgconfig/q8api.pc
[ "$(sed -n 1p "$pc")" = "prefix=$prefix" ] || fail "q8api.pc: $(sed -n 1p "$pc"), not prefix=$prefix"
build_with_pkg_config pkg-config "$prefix/$libdir" PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"

# The relocatable form: the tree works from wherever it is moved.
cmake -DCMAKE_INSTALL_PREFIX="$work/first" -DQ8_PKGCONFIG_RELOCATABLE=ON \
    -P "$build/cmake_install.cmake" >/dev/null
mv "$work/first" "$work/moved"
grep -q '^prefix=${pcfiledir}/' "$work/moved/$libdir/pkgconfig/q8api.pc" ||
    fail "Q8_PKGCONFIG_RELOCATABLE=ON: $(sed -n 1p "$work/moved/$libdir/pkgconfig/q8api.pc")"
build_with_pkg_config moved-pc "$work/moved/$libdir" PKG_CONFIG_PATH="$work/moved/$libdir/pkgconfig"
build_with_find_package moved-cmake "$work/moved" "$work/moved/$libdir"
for program in q8ctl q8emu; do
    [ ! -e "$prefix/bin/$program" ] || check_program "$prefix/bin/$program" "../$libdir" "$version"
done
echo "install ok"
