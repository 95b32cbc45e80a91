# What the install checks share: an application of the installed library,
# examples/status.c, built the two ways a user builds it, and the run path of
# an installed program.  Sourced; the caller sets $src (the source tree),
# $build (the build tree) and $work (a scratch directory it removes).

fail() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# A variable of the build tree's CMake cache.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# Runs a built example: it must reach the library and report that port 0
# names no device.
run_example() {  # program library-dir
    local out
    out=$(LD_LIBRARY_PATH=$2 "$1" 0 2>&1 || true)
    case $out in *"0x3000"*) ;; *) fail "$1: unexpected output: $out" ;; esac
}

# The example built with pkg-config, under the given environment
# (PKG_CONFIG_PATH=..., PKG_CONFIG_SYSROOT_DIR=...), and run.
build_with_pkg_config() {  # name library-dir [VAR=value...]
    local name=$1 libs=$2 flags
    shift 2
    flags=$(env "$@" pkg-config --cflags --libs q8api) || fail "$name: pkg-config finds no q8api"
    # shellcheck disable=SC2086
    cc -std=c99 -Wall -Werror -o "$work/$name" "$src/examples/status.c" $flags ||
        fail "$name: the example does not build with: $flags"
    run_example "$work/$name" "$libs"
}

# The example built with find_package(q8api) from a prefix, and run.
build_with_find_package() {  # name prefix library-dir
    local name=$1 prefix=$2 dir=$work/$1
    mkdir -p "$dir"
    cp "$src/examples/status.c" "$dir/"
    cat >"$dir/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(q8api REQUIRED)
add_executable(status status.c)
target_link_libraries(status PRIVATE q8api::q8api)
CM
    { cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" && cmake --build "$dir/build"; } \
        >"$dir.log" 2>&1 || {
        cat "$dir.log"
        fail "$name: find_package(q8api) from $prefix does not build the example"
    }
    run_example "$dir/build/status" "$3"
}

# An installed program finds the library of its own tree through a run path
# relative to itself, and starts without LD_LIBRARY_PATH: --version names the
# release (a program that does not know --version yet shows its --help).
check_program() {  # program libdir-relative-to-bin version
    local runpath out
    runpath=$(readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = "\$ORIGIN/$2" ] || fail "$1: run path '$runpath', not \$ORIGIN/$2"
    if out=$(env -u LD_LIBRARY_PATH "$1" --version 2>&1); then
        case $out in *"$3"*) ;; *) fail "$1 --version does not say $3: $out" ;; esac
    else
        case $out in *unknown*) ;; *) fail "$1 --version: $out" ;; esac
        out=$(env -u LD_LIBRARY_PATH "$1" --help 2>&1) || fail "$1 --help: $out"
    fi
}
