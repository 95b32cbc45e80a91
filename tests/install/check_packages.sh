#!/usr/bin/env bash
# Checks a build tree configured as a packager configures it
# (-DCMAKE_INSTALL_PREFIX=/usr, so that the libdir is lib/<multiarch>):
#   - staged with DESTDIR, the tree holds every file where it belongs, no
#     path of the staging tree is written into a file, the pkg-config file
#     says prefix=/usr, and the example program builds from the staging tree
#     with pkg-config (with a sysroot, as a cross build uses it) and with
#     find_package;
#   - cpack -G DEB gives the runtime library, the -dev, the tools and (when
#     the tree built them) the PC/SC driver's, q8xfs's and the reference's
#     packages,
#     a -dbgsym package for each that holds a program or a library, with
#     their dependencies, Multi-Arch fields, symbols, trigger and conffile,
#     no maintainer script (q8xfs's systemd unit is installed disabled), and
#     every staged file in exactly one of them;
#     the README names each package cpack made;
#   - lintian reports nothing on any of them (the -dbgsym ones included);
#   - installed with dpkg into a scratch root of its own: pkg-config prints
#     -lq8api alone and the example builds with it and with find_package,
#     q8ctl and q8emu run without LD_LIBRARY_PATH, man Q8_Connect and man
#     q8ctl show their pages, q8ctl's bash completion completes commands,
#     options, card families and result names, and pcscd finds the driver
#     through the packaged configuration once the device is named
#     (tests/pcsc/test_package.py); q8xfs starts from the root with its
#     packaged configuration and serves its packaged console page, its man
#     page shows, and systemd-analyze verify (where systemd is installed)
#     accepts its unit, nothing of it enabled.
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
    share/man/man1/q8ctl.1.gz share/man/man1/q8emu.1.gz share/bash-completion/completions/q8ctl \
    share/doc/libq8api1/copyright share/doc/libq8api1/changelog.gz; do
    [ -e "$stage/usr/$f" ] || fail "missing from the staging tree: /usr/$f"
done
if grep -rlF "$stage" "$stage" >/dev/null; then
    fail "the staging path is written into: $(grep -rlF "$stage" "$stage" | tr '\n' ' ')"
fi
pc=$(sed -n '1,3p' "$stage/usr/$libdir/pkgconfig/q8api.pc" | tr '\n' ' ')
[ "$pc" = "prefix=/usr libdir=\${prefix}/$libdir includedir=\${prefix}/include " ] ||
    fail "q8api.pc begins: $pc"
for program in q8ctl q8emu ${xfs:+q8xfs}; do
    check_program "$stage/usr/bin/$program" "../$libdir" "$version"
done
build_with_pkg_config stage-sysroot "$stage/usr/$libdir" PKG_CONFIG_SYSROOT_DIR="$stage" \
    PKG_CONFIG_LIBDIR="$stage/usr/$libdir/pkgconfig"
build_with_find_package stage-cmake "$stage/usr" "$stage/usr/$libdir"

# ---- the packages ----
debs=$work/debs
(cd "$build" && cpack -G DEB -B "$debs" >"$work/cpack.log" 2>&1) || {
    tail -n 30 "$work/cpack.log"
    fail "cpack -G DEB failed"
}
deb() { echo "$debs/${1}_${version}_${2:-$arch}.${3:-deb}"; }
runtime=$(deb libq8api1) dev=$(deb libq8api-dev) tools=$(deb q8api-tools)
all=("$runtime" "$dev" "$tools")
debug=("$(deb libq8api1-dbgsym "" ddeb)" "$(deb q8api-tools-dbgsym "" ddeb)")
pcsc= doc= xfs=
if [ -f "$build/pcsc/libifd_q8.so" ]; then
    pcsc=$(deb libifd-q8)
    all+=("$pcsc")
    debug+=("$(deb libifd-q8-dbgsym "" ddeb)")
fi
if [ -x "$build/xfs/q8xfs" ]; then
    xfs=$(deb q8xfs)
    all+=("$xfs")
    debug+=("$(deb q8xfs-dbgsym "" ddeb)")
fi
if [ -d "$build/docs/api/install/man/man3" ]; then
    doc=$(deb q8api-doc all)
    all+=("$doc")
fi
for f in "${all[@]}" "${debug[@]}"; do
    [ -f "$f" ] || fail "no $(basename "$f"); cpack made: $(cd "$debs" && ls ./*deb | tr '\n' ' ')"
done
made=$(find "$debs" -maxdepth 1 -name '*.*deb' | wc -l)
[ "$made" -eq $((${#all[@]} + ${#debug[@]})) ] ||
    fail "more packages than the ${#all[@]} and their debug symbols: $(cd "$debs" && ls ./*deb | tr '\n' ' ')"
# The README's list of packages (its table's first column, and the names in
# the -dbgsym row) is the list cpack made; the driver's, q8xfs's and the
# reference's packages are built where their tools are installed.
for f in "${all[@]}" "${debug[@]}"; do basename "$f" | sed 's/_.*//'; done | sort >"$work/made"
sed -n '/^### Debian packages/,/^## /p' "$src/README.md" >"$work/readme"
{
    sed -nE 's/^\| `([^`]+)` \|.*/\1/p' "$work/readme" | grep -v '^-dbgsym$'
    grep -oE '`[a-z0-9-]+-dbgsym`' "$work/readme" | tr -d '`'
} | sort -u | { [ -n "$pcsc" ] && cat || grep -v '^libifd-q8'; } |
    { [ -n "$xfs" ] && cat || grep -v '^q8xfs'; } |
    { [ -n "$doc" ] && cat || grep -v '^q8api-doc'; } >"$work/listed"
diff -u "$work/listed" "$work/made" >"$work/list.diff" ||
    fail "README.md's packages (-) and cpack's (+) differ: $(cat "$work/list.diff")"

# lintian, Debian's own check of a package, on every one: any error or
# warning fails.  It reads a debug package only under the name .deb.
mkdir "$work/lintian"
for f in "${all[@]}" "${debug[@]}"; do cp "$f" "$work/lintian/$(basename "${f%.*}").deb"; done
lintian --tag-display-limit 0 --fail-on error,warning "$work"/lintian/*.deb >"$work/lintian.log" 2>&1 || {
    grep -v 'running with root privileges' "$work/lintian.log"
    fail "lintian reports the above"
}

field() { dpkg-deb -f "$1" "$2"; }
depends() { field "$1" Depends; }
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
    [ "$(field "$pcsc" Recommends)" = pcscd ] || fail "libifd-q8 does not recommend pcscd"
    [ "$(dpkg-deb -I "$pcsc" conffiles)" = /etc/reader.conf.d/q8api ] ||
        fail "libifd-q8's conffiles: $(dpkg-deb -I "$pcsc" conffiles 2>&1)"
fi
if [ -n "$xfs" ]; then
    case "$(depends "$xfs")" in
        *"libq8api1 (= $version)"*libboost-json*libssl*) ;;
        *) fail "q8xfs depends on: $(depends "$xfs")" ;;
    esac
    [ "$(dpkg-deb -I "$xfs" conffiles)" = /etc/q8api/q8xfs.conf ] ||
        fail "q8xfs's conffiles: $(dpkg-deb -I "$xfs" conffiles 2>&1)"
fi
for pair in "$runtime same" "$dev same" "$tools foreign" ${doc:+"$doc foreign"} ${xfs:+"$xfs foreign"} \
    "${debug[0]} same"; do
    f=${pair% *}
    [ "$(field "$f" Multi-Arch)" = "${pair##* }" ] ||
        fail "$(basename "$f"): Multi-Arch '$(field "$f" Multi-Arch)', not ${pair##* }"
done
shlibs=$(dpkg-deb -I "$runtime" shlibs 2>/dev/null || true)
case $shlibs in "libq8api 1 libq8api1"*) ;; *) fail "libq8api1's shlibs entry is '$shlibs'" ;; esac
# ldconfig runs by dpkg's trigger, and no package has a maintainer script:
# nothing is run, pcscd is not restarted and q8xfs is neither enabled nor
# started when they are installed.
[ "$(dpkg-deb -I "$runtime" triggers)" = "activate-noawait ldconfig" ] ||
    fail "libq8api1's triggers: $(dpkg-deb -I "$runtime" triggers 2>&1)"
for f in "${all[@]}" "${debug[@]}"; do
    dpkg-deb --ctrl-tarfile "$f" | tar -t >"$work/control.list"
    ! grep -qE '(pre|post)(inst|rm)$|config$' "$work/control.list" ||
        fail "$(basename "$f") has maintainer scripts: $(tr '\n' ' ' <"$work/control.list")"
done
# The symbols file: every function the library exports, and nothing else,
# at the release that brought it.
dpkg-deb -I "$runtime" symbols >"$work/symbols"
[ "$(head -n 1 "$work/symbols")" = "libq8api.so.1 libq8api1 #MINVER#" ] ||
    fail "libq8api1's symbols file begins: $(head -n 1 "$work/symbols")"
sed -n 's/^ \(Q8_[A-Za-z0-9]*\)@Base 1\.0\.0$/\1/p' "$work/symbols" | sort >"$work/symbols.names"
nm -D --defined-only "$build/link/libq8api.so.1" | awk '$2 == "T" { print $3 }' | sort >"$work/exports"
[ "$(wc -l <"$work/exports")" -eq 63 ] || fail "the library exports $(wc -l <"$work/exports") functions"
diff -u "$work/exports" "$work/symbols.names" >"$work/symbols.diff" ||
    fail "the symbols file and the exports differ (- exported only): $(cat "$work/symbols.diff")"

# Each staged file (and link) in exactly one package.
(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort) >"$work/staged"
for f in "${all[@]}"; do
    dpkg-deb --fsys-tarfile "$f" | tar -t | grep -v '/$' | sed 's|^\.||; s| -> .*||'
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

# ---- installed with dpkg into a root of its own ----
# dpkg --root keeps its own database there; the system's libraries the
# packages depend on are the host's (--force-depends), and with no
# maintainer scripts nothing runs inside the root.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "${all[@]}" "${debug[@]}" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i into the scratch root failed"; }
[ -z "$pcsc" ] || dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}\n' libifd-q8 |
    grep -q '^ /etc/reader.conf.d/q8api ' || fail "dpkg does not hold /etc/reader.conf.d/q8api as a conffile"
[ -z "$xfs" ] || dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}\n' q8xfs |
    grep -q '^ /etc/q8api/q8xfs.conf ' || fail "dpkg does not hold /etc/q8api/q8xfs.conf as a conffile"
# pkg-config as on a Debian system, where /usr is the system's prefix.
flags=$(PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs q8api) ||
    fail "pkg-config finds no q8api in the root"
flags=$(xargs <<<"$flags")  # pkg-config ends its line with a blank
[ "$flags" = "-lq8api" ] || fail "pkg-config --cflags --libs q8api prints '$flags', not -lq8api"
# The compiler's own directories in the root (/usr/include, /usr/lib/<multiarch>).
CPATH="$root/usr/include" LIBRARY_PATH="$root/usr/$libdir" \
    build_with_pkg_config root-pc "$root/usr/$libdir" PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig"
build_with_find_package root-cmake "$root/usr" "$root/usr/$libdir"
# The installed programs find the installed library by themselves.
for program in q8ctl q8emu ${xfs:+q8xfs}; do
    check_program "$root/usr/bin/$program" "../$libdir" "$version"
done
# man finds the pages in the root's manual tree.
for page in Q8_Connect q8api.h q8ctl q8emu ${xfs:+q8xfs}; do
    text=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man -P cat "$page" 2>&1) ||
        fail "man $page: $text"
    grep -q "$page" <<<"$text" || fail "man $page shows another page: $(head -n 3 <<<"$text")"
done
text=$(MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat Q8_Connect 2>&1)
grep -q 'Q8_Connect (int32_t port' <<<"$text" || fail "man Q8_Connect does not show the function"
# q8ctl's completion, as bash runs it at a TAB: its commands are those of
# q8ctl --help (the rule docs/man/man-page.sh reads them by).
completion=$root/usr/share/bash-completion/completions/q8ctl
complete_q8ctl() {  # words of the line; the last is the one completed
    bash --norc -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _q8ctl; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" q8ctl "$@" | sort | tr '\n' ' '
}
q8ctl=$root/usr/bin/q8ctl
want=$("$q8ctl" --help | awk '/ commands:/ { inside = 1; next } /^Options/ { inside = 0 }
    inside && /^  [a-z][a-z0-9-]*( |$)/ { print $1 }' | sort | tr '\n' ' ')
[ "$(complete_q8ctl "")" = "$want" ] || fail "q8ctl <TAB> offers: $(complete_q8ctl "")"
[ "$(complete_q8ctl --virtual --ca)" = "--card " ] || fail "q8ctl --virtual --ca<TAB>: $(complete_q8ctl --virtual --ca)"
[ "$(complete_q8ctl --card mifare)" = "mifare1k mifare4k " ] ||
    fail "q8ctl --card mifare<TAB>: $(complete_q8ctl --card mifare)"
[ "$(complete_q8ctl -p 1000 cpu warm)" = "warm-reset " ] || fail "q8ctl -p 1000 cpu warm<TAB>: $(complete_q8ctl -p 1000 cpu warm)"
want=$("$q8ctl" results | sed -nE 's/^0x[0-9A-F]+ +(Q8_[A-Z0-9_]+).*/\1/p' | sort | tr '\n' ' ')
[ "$(complete_q8ctl results Q8_)" = "$want" ] || fail "q8ctl results Q8_<TAB>: $(complete_q8ctl results Q8_)"
[ "$(bash --norc -c '. "$1"; complete -p q8ctl' _ "$completion")" = "complete -F _q8ctl q8ctl" ] ||
    fail "the completion does not register itself for q8ctl"
if [ -n "$pcsc" ]; then
    # The driver finds the library through its run path, and pcscd finds
    # the driver through the packaged configuration.
    driver=$root/usr/lib/pcsc/drivers/serial/libifd_q8.so
    found=$(ldd "$driver" 2>&1 || true)
    grep -qF "libq8api.so.1 => $root/usr/lib/pcsc/drivers/serial/../../../$(basename "$libdir")/libq8api.so.1" <<<"$found" ||
        fail "the installed driver does not find the installed library: $(grep q8api <<<"$found")"
    Q8_BUILD_DIR=$build Q8_PACKAGE_ROOT=$root /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        "$src/tests/pcsc/test_package.py" >"$work/pcscd.log" 2>&1 || {
        tail -n 40 "$work/pcscd.log"
        fail "pcscd and the packaged driver: see above"
    }
    # Without root (no mount namespace for pcscd) the tests say they skipped.
    pcscd_tests="; pcscd and the packaged driver: $(tail -n 1 "$work/pcscd.log")"
fi
if [ -n "$xfs" ]; then
    # The program runs on the root's library, not one of the host's.
    q8xfs=$root/usr/bin/q8xfs
    found=$(env -u LD_LIBRARY_PATH ldd "$q8xfs" 2>&1 || true)
    grep -qF "libq8api.so.1 => $root/usr/bin/../$libdir/libq8api.so.1" <<<"$found" ||
        fail "the installed q8xfs does not find the installed library: $(grep q8api <<<"$found")"
    # The unit: where systemd looks, naming what the package installed,
    # and not enabled (no link in a .wants directory): the service would
    # serve the configuration's example reader until one is named.
    unit=$root/usr/lib/systemd/system/q8xfs.service
    [ -f "$unit" ] || fail "no /usr/lib/systemd/system/q8xfs.service in the root"
    grep -qx 'ExecStart=/usr/bin/q8xfs --config /etc/q8api/q8xfs.conf' "$unit" ||
        fail "the unit runs: $(grep '^ExecStart=' "$unit")"
    docs=$(sed -n 's/^Documentation=//p' "$unit")
    case " $docs " in *" man:q8xfs(1) "*) ;; *) fail "the unit's Documentation= is '$docs'" ;; esac
    for uri in $docs; do
        case $uri in file://*) [ -f "$root${uri#file://}" ] || fail "the unit documents with $uri, not installed" ;; esac
    done
    enabled=$(find "$root/etc" "$root/usr/lib/systemd" -path '*.wants/*' -name 'q8xfs*' 2>/dev/null)
    [ -z "$enabled" ] || fail "installing enabled the unit: $enabled"
    # systemd's own check of the unit, inside the root: its program exists
    # there, man shows its man: page, and every key is one systemd knows
    # (an unknown key is only a message, so any output fails).  The root
    # lends systemd the host's units the unit names (multi-user.target).
    if command -v systemd-analyze >/dev/null; then
        mkdir "$root/host-units"
        cp -a /lib/systemd/system/. "$root/host-units/"
        if ! out=$(MANPATH="$root/usr/share/man" SYSTEMD_UNIT_PATH=/usr/lib/systemd/system:/host-units \
            systemd-analyze verify --root="$root" q8xfs.service 2>&1) || [ -n "$out" ]; then
            fail "systemd-analyze verify q8xfs.service: $out"
        fi
        rm -rf "$root/host-units"
        unit_check="systemd-analyze verify accepts q8xfs.service"
    else
        unit_check="systemd-analyze not installed (apt-get install systemd): q8xfs.service not verified"
    fi
    # Run as the unit runs it, on the packaged configuration (the example
    # reader's device may be missing: the service comes up all the same),
    # it serves the packaged console page: a mark added to the root's copy
    # shows that page is the one served.
    [ -f "$root/usr/share/q8api/console/index.html" ] || fail "no /usr/share/q8api/console/index.html in the root"
    echo '<!-- the root -->' >>"$root/usr/share/q8api/console/index.html"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    env -u LD_LIBRARY_PATH "$q8xfs" --config "$root/etc/q8api/q8xfs.conf" --port "$port" \
        >"$work/q8xfs.log" 2>&1 &
    q8xfs_pid=$!
    trap 'kill "$q8xfs_pid" 2>/dev/null; rm -rf "$work"' EXIT
    page=$(python3 - "$port" <<'PY'
import sys, time, urllib.request
for _ in range(100):
    try:
        print(urllib.request.urlopen("http://127.0.0.1:%s/console/index.html" % sys.argv[1], timeout=5).read().decode())
        break
    except OSError:
        time.sleep(0.1)
PY
    )
    kill "$q8xfs_pid"
    wait "$q8xfs_pid" || fail "q8xfs on the packaged configuration: $(cat "$work/q8xfs.log")"
    trap 'rm -rf "$work"' EXIT
    grep -q '<!-- the root -->' <<<"$page" ||
        fail "q8xfs does not serve the packaged console page: $(head -c 200 <<<"$page"); $(cat "$work/q8xfs.log")"
    grep -q "service ws://127.0.0.1:$port/xfs4iot/v1.0/CardReader1" "$work/q8xfs.log" ||
        fail "q8xfs on the packaged configuration: $(cat "$work/q8xfs.log")"
    xfs_tests="; q8xfs runs from the root, $unit_check"
fi
echo "packages ok, lintian clean: $(cd "$debs" && ls ./*deb | sed 's|^\./||' | tr '\n' ' ')${pcscd_tests:-}${xfs_tests:-}"
