#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two hosts against it
# from outside, as a host developer would:
#   - examples/minimal_host.c with pkg-config (pngfilter.pc: the header, and
#     the module's path from its `module` variable);
#   - examples/cpp_host with CMake (find_package(pngfilter CONFIG):
#     pngfilter::host, pngfilter::interface, PNGFILTER_MODULE), and the same
#     C++ host once more with pkg-config (pngfilter-host.pc).
# Each runs on a sample image; the C host (which inflates the whole image
# data with zlib itself) and the C++ host (the host library's inflate
# service) must see the same size, pixel kind and rows. The installed tool
# must find the installed module by itself.
#
#   installed_tree_test.sh BUILD SOURCE MAKE_SAMPLE CC CXX SANITIZE
set -euo pipefail

build=$1 source=$2 make_sample=$3 cc=$4 cxx=$5 sanitize=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
flags=()
[[ -n "$sanitize" ]] && flags=("-fsanitize=$sanitize")

fail() {
    echo "installed_tree_test: FAILED: $*" >&2
    exit 1
}
run_logged() {  # LOG COMMAND...: runs it, shows the log when it fails
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "$* (log above)"; }
}

run_logged "$work/install.log" cmake --install "$build" --prefix "$prefix"

# What the installation must hold, and no private header of the host library.
expected=(bin/pngfilter lib/libpngfilter.so lib/libpngfilter-host.so lib/libpngfilter-host.so.0
    include/pngfilter/host_interface.h include/pngfilter/host.h
    include/pngfilter/host/decode.h include/pngfilter/host/inflate_service.h
    include/pngfilter/host/renderer.h include/pngfilter/host/result_messages.h
    include/pngfilter/host/module.h include/pngfilter/host/config.h
    include/pngfilter/host/version.h
    lib/pkgconfig/pngfilter.pc lib/pkgconfig/pngfilter-host.pc
    lib/cmake/pngfilter/pngfilterConfig.cmake lib/cmake/pngfilter/pngfilterConfigVersion.cmake
    lib/cmake/pngfilter/pngfilterTargets.cmake
    share/man/man1/pngfilter.1 share/bash-completion/completions/pngfilter)
for file in "${expected[@]}"; do
    [[ -e "$prefix/$file" ]] || fail "the installation lacks $file"
done
soname=$(readelf -d "$prefix/lib/libpngfilter-host.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" == libpngfilter-host.so.0 ]] || fail "libpngfilter-host's SONAME is '$soname'"
# Every installed header compiles on its own: none needs a private one.
for header in "$prefix"/include/pngfilter/host/*.h "$prefix/include/pngfilter/host.h"; do
    name=${header#"$prefix/include/"}
    echo "#include <$name>" | "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
        -I"$prefix/include" -x c++ - 2>"$work/header.log" ||
        { cat "$work/header.log" >&2; fail "<$name> does not compile alone"; }
done

"$make_sample" "$work/sample.png"

# The installed tool and its module.
"$prefix/bin/pngfilter" --version >"$work/version.txt"
grep -q "module: $prefix/lib/libpngfilter.so, interface 0x0626" "$work/version.txt" ||
    { cat "$work/version.txt" >&2; fail "the installed tool does not load the installed module"; }
"$prefix/bin/pngfilter" info "$work/sample.png" >/dev/null || fail "the installed tool's info failed"

# 1. The C host with pkg-config.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
module=$(pkg-config --variable=module pngfilter)
[[ "$module" == "$prefix/lib/libpngfilter.so" ]] ||
    fail "pkg-config --variable=module pngfilter gives '$module'"
# shellcheck disable=SC2046  # the flags are words
run_logged "$work/c.log" "$cc" -std=c99 -Wall -Wextra -Werror "${flags[@]}" \
    $(pkg-config --cflags pngfilter) "$source/examples/minimal_host.c" \
    -o "$work/minimal_host" $(pkg-config --libs zlib) -ldl
"$work/minimal_host" "$module" "$work/sample.png" >"$work/c.out" ||
    fail "minimal_host built with pkg-config failed on the sample"

# 2. The C++ host with CMake, and the C host against pngfilter::interface.
run_logged "$work/cmake.log" cmake -S "$source/examples/cpp_host" -B "$work/cpp_host" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}"
run_logged "$work/cmake-build.log" cmake --build "$work/cpp_host"
"$work/cpp_host/cpp_host" "$work/sample.png" >"$work/cpp.out" ||
    fail "cpp_host built with CMake failed on the sample"
"$work/cpp_host/minimal_host" "$module" "$work/sample.png" >"$work/c-cmake.out" ||
    fail "minimal_host built with CMake failed on the sample"

# 3. The C++ host with pkg-config (pngfilter-host.pc).
# shellcheck disable=SC2046
run_logged "$work/cpp-pc.log" "$cxx" -std=c++20 -Wall -Wextra -Werror "${flags[@]}" \
    -DPNGFILTER_INSTALLED_MODULE="\"$module\"" $(pkg-config --cflags pngfilter-host) \
    "$source/examples/cpp_host/cpp_host.cpp" -o "$work/cpp_host_pc" \
    $(pkg-config --libs pngfilter-host zlib) -Wl,-rpath,"$prefix/lib"
"$work/cpp_host_pc" "$work/sample.png" >"$work/cpp-pc.out" ||
    fail "cpp_host built with pkg-config failed on the sample"

# Size, kind, bits per pixel and the checksum of the rows, as each host saw them.
seen() { sed -nE 's/^[^:]*: ([0-9]+ x [0-9]+, kind [0-9]+, [0-9]+ bits per pixel), .*(checksum [0-9a-f]+)$/\1, \2/p' "$1"; }
want=$(seen "$work/c.out")
[[ -n "$want" ]] || { cat "$work/c.out" >&2; fail "minimal_host printed no summary"; }
for out in c-cmake.out cpp.out cpp-pc.out; do
    got=$(seen "$work/$out")
    [[ "$got" == "$want" ]] || fail "${out%.out} saw '$got', minimal_host '$want'"
done
grep -q '^rendered as RGBA, ' "$work/cpp.out" || fail "cpp_host did not render: $(cat "$work/cpp.out")"
version=$(pkg-config --modversion pngfilter-host)
for out in cpp.out cpp-pc.out; do
    grep -qx "host library $version, headers $version" "$work/$out" ||
        fail "${out%.out} does not run with host library $version: $(cat "$work/$out")"
done
echo "installed_tree_test: $want; every host agrees"
