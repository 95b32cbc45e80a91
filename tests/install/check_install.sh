#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the example program
# against it twice, through find_package(q8api) and through pkg-config; the
# installed programs start without LD_LIBRARY_PATH.  (check_packages.sh checks
# a Debian libdir, a DESTDIR staging tree and the packages.)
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
build_with_pkg_config pkg-config "$prefix/$libdir" PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for program in q8ctl q8emu; do
    [ ! -e "$prefix/bin/$program" ] || check_program "$prefix/bin/$program" "../$libdir" "$version"
done
echo "install ok"
