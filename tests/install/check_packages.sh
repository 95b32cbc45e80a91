#!/usr/bin/env bash
# Checks a build tree configured as a packager configures it
# (-DCMAKE_INSTALL_PREFIX=/usr, so that the libdir is lib/<multiarch>):
#   - staged with DESTDIR, the tree holds every file where it belongs, no
#     path of the staging tree is written into a file, and the example program
#     builds from the staging tree with pkg-config (plain, and with a sysroot
#     as a cross build uses it) and with find_package;
#   - cpack -G DEB gives the runtime library, the -dev and the tools packages
#     (and the PC/SC driver's, when the tree built it), with their
#     dependencies, and every staged file is in exactly one of them;
#   - unpacked into a scratch root (dpkg -x), the packages build the example
#     with pkg-config and with find_package, and the unpacked q8ctl and q8emu
#     run without LD_LIBRARY_PATH (their run path finds the library), as the
#     unpacked driver finds it too.
# Usage: check_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/consumer.sh"

prefix=$(cache CMAKE_INSTALL_PREFIX) libdir=$(cache CMAKE_INSTALL_LIBDIR) version=$(cache CMAKE_PROJECT_VERSION)
[ "$prefix" = /usr ] || fail "configure $build with -DCMAKE_INSTALL_PREFIX=/usr (it has '$prefix')"
case $libdir in
    */*) ;;
    *) fail "the libdir '$libdir' has one component; this check is for lib/<multiarch>" ;;
esac
arch=$(dpkg --print-architecture)

# ---- the DESTDIR staging tree ----
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
for f in include/q8api.h include/q8api_results.h "$libdir/libq8api.so.1" "$libdir/libq8api.so" \
    "$libdir/pkgconfig/q8api.pc" "$libdir/cmake/q8api/q8apiConfig.cmake" bin/q8ctl bin/q8emu \
    share/man/man1/q8ctl.1 share/man/man1/q8emu.1 share/doc/q8api/LICENSE; do
    [ -e "$stage/usr/$f" ] || fail "missing from the staging tree: /usr/$f"
done
if grep -rlF "$stage" "$stage" >/dev/null; then
    fail "the staging path is written into: $(grep -rlF "$stage" "$stage" | tr '\n' ' ')"
fi
for program in q8ctl q8emu; do
    check_program "$stage/usr/bin/$program" "../$libdir" "$version"
done
build_with_pkg_config stage-pc "$stage/usr/$libdir" PKG_CONFIG_PATH="$stage/usr/$libdir/pkgconfig"
build_with_pkg_config stage-sysroot "$stage/usr/$libdir" PKG_CONFIG_SYSROOT_DIR="$stage" \
    PKG_CONFIG_LIBDIR="$stage/usr/$libdir/pkgconfig"
build_with_find_package stage-cmake "$stage/usr" "$stage/usr/$libdir"

# ---- the packages ----
debs=$work/debs
(cd "$build" && cpack -G DEB -B "$debs" >"$work/cpack.log" 2>&1) || {
    tail -n 30 "$work/cpack.log"
    fail "cpack -G DEB failed"
}
runtime=$debs/libq8api1_${version}_$arch.deb
dev=$debs/libq8api-dev_${version}_$arch.deb
tools=$debs/q8api-tools_${version}_$arch.deb
all=("$runtime" "$dev" "$tools")
pcsc=
if [ -f "$build/pcsc/libifd_q8.so" ]; then
    pcsc=$debs/libifd-q8_${version}_$arch.deb
    all+=("$pcsc")
fi
for deb in "${all[@]}"; do
    [ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$debs" && ls ./*.deb | tr '\n' ' ')"
done
[ "$(find "$debs" -maxdepth 1 -name '*.deb' | wc -l)" -eq ${#all[@]} ] ||
    fail "more packages than the ${#all[@]}: $(cd "$debs" && ls ./*.deb | tr '\n' ' ')"

depends() { dpkg-deb -f "$1" Depends; }
case "$(depends "$dev")" in *"libq8api1 (= $version)"*) ;; *) fail "libq8api-dev depends on: $(depends "$dev")" ;; esac
case "$(depends "$tools")" in
    *"libq8api1 (= $version)"*libstdc++6*) ;;
    *) fail "q8api-tools depends on: $(depends "$tools")" ;;
esac
case "$(depends "$runtime")" in *libc6*) ;; *) fail "libq8api1 depends on: $(depends "$runtime")" ;; esac
if [ -n "$pcsc" ]; then
    case "$(depends "$pcsc")" in
        *"libq8api1 (= $version)"*libstdc++6*) ;;
        *) fail "libifd-q8 depends on: $(depends "$pcsc")" ;;
    esac
    [ "$(dpkg-deb -f "$pcsc" Recommends)" = pcscd ] || fail "libifd-q8 does not recommend pcscd"
fi
shlibs=$(dpkg-deb -I "$runtime" shlibs 2>/dev/null || true)
case $shlibs in "libq8api 1 libq8api1"*) ;; *) fail "libq8api1's shlibs entry is '$shlibs'" ;; esac
# Outputs are read whole before they are searched: grep -q leaves at the
# first match, and a writer that had more to say would then die of SIGPIPE
# and fail the pipeline (pipefail) with the match found.
postinst=$(dpkg-deb -I "$runtime" postinst 2>/dev/null || true)
grep -q ldconfig <<<"$postinst" || fail "libq8api1 does not run ldconfig when installed"

# Each staged file (and link) in exactly one package.
(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort) >"$work/staged"
for deb in "${all[@]}"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||; s| -> .*||'
done | sort >"$work/packaged"
dup=$(uniq -d "$work/packaged")
[ -z "$dup" ] || fail "files in two packages: $dup"
if ! diff -u "$work/staged" "$work/packaged" >"$work/files.diff"; then
    cat "$work/files.diff"
    fail "the packages and the installed tree differ (- only installed, + only packaged): give every install() a COMPONENT that cmake/Q8Package.cmake packages"
fi
dpkg-deb -c "$runtime" >"$work/runtime.list"
dpkg-deb -c "$dev" >"$work/dev.list"
grep -q "/usr/$libdir/libq8api.so.1 -> " "$work/runtime.list" || fail "libq8api1 lacks libq8api.so.1"
grep -q "/usr/$libdir/libq8api.so -> " "$work/dev.list" || fail "libq8api-dev lacks the libq8api.so link"
dpkg-deb -c "$tools" >"$work/tools.list"
for page in q8ctl.1 q8emu.1; do
    grep -q " \./usr/share/man/man1/$page$" "$work/tools.list" || fail "q8api-tools lacks the man page $page"
done

# ---- unpacked into a scratch root ----
root=$work/root
for deb in "${all[@]}"; do dpkg -x "$deb" "$root"; done
build_with_pkg_config root-pc "$root/usr/$libdir" PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig"
build_with_find_package root-cmake "$root/usr" "$root/usr/$libdir"
# The unpacked programs find the unpacked library by themselves.
for program in q8ctl q8emu; do
    check_program "$root/usr/bin/$program" "../$libdir" "$version"
done
if [ -n "$pcsc" ]; then
    # The driver finds the library two directories up, and the example
    # configuration names the driver where the package put it.
    driver=$root/usr/$libdir/q8api/pcsc/libifd_q8.so
    found=$(ldd "$driver" 2>&1 || true)
    grep -qF "libq8api.so.1 => $root/usr/$libdir/q8api/pcsc/../../libq8api.so.1" <<<"$found" ||
        fail "the unpacked driver does not find the unpacked library: $(grep q8api <<<"$found")"
    grep -qE "^LIBPATH +/usr/$libdir/q8api/pcsc/libifd_q8.so$" \
        "$root/usr/$libdir/q8api/pcsc/reader.conf.example" ||
        fail "reader.conf.example names another driver: $(grep LIBPATH "$root/usr/$libdir/q8api/pcsc/reader.conf.example")"
fi
echo "packages ok: $(cd "$debs" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
