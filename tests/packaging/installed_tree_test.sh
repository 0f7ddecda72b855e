#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two hosts against it
# from outside, as a host developer would:
#   - examples/minimal_host.c with pkg-config (pngfilter.pc: the header, and
#     the module's path from its `module` variable), with the README's own
#     command line;
#   - examples/cpp_host with CMake (find_package(pngfilter CONFIG):
#     pngfilter::host, pngfilter::interface, PNGFILTER_MODULE), and the same
#     C++ host once more with pkg-config (pngfilter-host.pc);
#   - the C interface's examples (decode_to_rgba.c, row_viewer.c) with
#     pkg-config (pngfilter-host.pc) and with CMake (pngfilter::host), which
#     find the installed module beside the installed library by themselves.
# Each runs on a sample image; the C host (which inflates the whole image
# data with zlib itself) and the C++ host (the host library's inflate
# service) must see the same size, pixel kind and rows. The installed tool
# must find the installed module by itself, and the manual page's FILES name
# the prefix's folders. The installation runs ldconfig once its libraries
# are in a folder of the dynamic linker (a stand-in ldconfig here, whose
# folders are the prefix's), and the uninstall target removes every
# installed file and the project's folders, and nothing else.
#
#   installed_tree_test.sh BUILD SOURCE MAKE_SAMPLE CC CXX LIBDIR SANITIZE
set -euo pipefail

build=$1 source=$2 make_sample=$3 cc=$4 cxx=$5 libdir=$6 sanitize=${7:-}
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

# Stand-ins for id (root) and ldconfig: `ldconfig -v -N -X` lists the
# prefix's library folder; any other call is logged.
mkdir "$work/bin"
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
printf '#!/bin/sh\nif [ "$1" = -v ]; then echo "%s: (from stand-in.conf:1)"; exit 0; fi\necho "ldconfig $*" >>"%s"\n' \
    "$prefix/$libdir" "$work/ldconfig.log" >"$work/bin/ldconfig"
chmod +x "$work/bin/id" "$work/bin/ldconfig"
ldconfig_runs() { if [[ -f "$work/ldconfig.log" ]]; then wc -l <"$work/ldconfig.log"; else echo 0; fi; }

PATH="$work/bin:$PATH" run_logged "$work/install.log" cmake --install "$build" --prefix "$prefix"
[[ $(ldconfig_runs) == 1 ]] || fail "the installation ran ldconfig $(ldconfig_runs) times, not once"
# Nothing lands outside the prefix (an absolute DESTINATION would).
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
[[ -z "$outside" ]] || fail "installed outside the prefix $prefix: $outside"

# What the installation must hold, and no private header of the host library.
expected=(bin/pngfilter "$libdir/libpngfilter.so" "$libdir/libpngfilter-host.so"
    "$libdir/libpngfilter-host.so.0"
    include/pngfilter/host_interface.h include/pngfilter/host.h include/pngfilter/pngfilter.h
    include/pngfilter/host/decode.h include/pngfilter/host/inflate_service.h
    include/pngfilter/host/renderer.h include/pngfilter/host/result_messages.h
    include/pngfilter/host/module.h include/pngfilter/host/config.h
    include/pngfilter/host/version.h
    "$libdir/pkgconfig/pngfilter.pc" "$libdir/pkgconfig/pngfilter-host.pc"
    "$libdir/cmake/pngfilter/pngfilterConfig.cmake"
    "$libdir/cmake/pngfilter/pngfilterConfigVersion.cmake"
    "$libdir/cmake/pngfilter/pngfilterTargets.cmake"
    share/man/man1/pngfilter.1 share/bash-completion/completions/pngfilter)
for file in "${expected[@]}"; do
    [[ -e "$prefix/$file" ]] || fail "the installation lacks $file"
done
# The packages' documents stay out of a plain installation.
[[ ! -e "$prefix/share/doc" ]] || fail "the installation has share/doc: $(find "$prefix/share/doc")"
soname=$(readelf -d "$prefix/$libdir/libpngfilter-host.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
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
grep -q "module: $prefix/$libdir/libpngfilter.so, interface 0x0626" "$work/version.txt" ||
    { cat "$work/version.txt" >&2; fail "the installed tool does not load the installed module"; }
"$prefix/bin/pngfilter" info "$work/sample.png" >/dev/null || fail "the installed tool's info failed"

# The manual page's FILES: this installation's folders.
groff -man -Tutf8 -P-cbu -rLL=300n -rHY=0 "$prefix/share/man/man1/pngfilter.1" \
    >"$work/page.txt" 2>/dev/null
for path in "$prefix/$libdir/libpngfilter.so" "$prefix/include/pngfilter/host_interface.h" \
    "$prefix/include/pngfilter/host/" "$prefix/$libdir/pkgconfig/pngfilter.pc" \
    "$prefix/$libdir/cmake/pngfilter/"; do
    grep -qF -- "$path" "$work/page.txt" || fail "the installed manual page's FILES do not name $path"
done

# 1. The C host with pkg-config, built with the README's command line.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
module=$(pkg-config --variable=module pngfilter)
[[ "$module" == "$prefix/$libdir/libpngfilter.so" ]] ||
    fail "pkg-config --variable=module pngfilter gives '$module'"
readme_cc=$(sed -nE '/`cc host\.c /{s/.*`cc host\.c ([^`]*)`.*/\1/p;q}' "$source/README.md")
[[ -n "$readme_cc" ]] || fail "the README gives no \`cc host.c ...\` command"
run_logged "$work/c.log" eval "\"\$cc\" -std=c99 -Wall -Wextra -Werror \${flags[@]+\"\${flags[@]}\"} \
    \"\$source/examples/minimal_host.c\" $readme_cc -o \"\$work/minimal_host\""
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
    $(pkg-config --libs pngfilter-host zlib) -Wl,-rpath,"$prefix/$libdir"
"$work/cpp_host_pc" "$work/sample.png" >"$work/cpp-pc.out" ||
    fail "cpp_host built with pkg-config failed on the sample"

# 4. The C interface's examples, with pkg-config and with CMake: each finds
# the installed module beside the installed library by itself.
c_examples=(decode_to_rgba row_viewer)
for example in "${c_examples[@]}"; do
    # shellcheck disable=SC2046
    run_logged "$work/$example-pc.log" "$cc" -std=c99 -Wall -Wextra -Werror -pedantic \
        ${flags[@]+"${flags[@]}"} "$source/examples/$example.c" -o "$work/${example}_pc" \
        $(pkg-config --cflags --libs pngfilter-host) -Wl,-rpath,"$prefix/$libdir"
done
mkdir -p "$work/c_examples"
cat >"$work/c_examples/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(c_examples C)
find_package(pngfilter CONFIG REQUIRED)
foreach(example ${c_examples[*]})
  add_executable(\${example} "$source/examples/\${example}.c")
  target_link_libraries(\${example} PRIVATE pngfilter::host)
endforeach()
CMAKE
run_logged "$work/c-examples-cmake.log" cmake -S "$work/c_examples" -B "$work/c_examples/build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}"
run_logged "$work/c-examples-build.log" cmake --build "$work/c_examples/build"
for built in "$work/decode_to_rgba_pc" "$work/c_examples/build/decode_to_rgba"; do
    env -u PNGFILTER_MODULE "$built" "$work/sample.png" >"$work/rgba.out" ||
        fail "$built failed on the sample: $(cat "$work/rgba.out")"
    grep -qE '^.*sample\.png: [0-9]+ x [0-9]+, pixel \([0-9]+, [0-9]+\) = RGBA( [0-9]+){4}$' \
        "$work/rgba.out" || fail "$built printed: $(cat "$work/rgba.out")"
done
for built in "$work/row_viewer_pc" "$work/c_examples/build/row_viewer"; do
    env -u PNGFILTER_MODULE "$built" "$work/sample.png" 3 >"$work/viewer.out" ||
        fail "$built failed on the sample: $(cat "$work/viewer.out")"
    grep -qx '(stopped after 3 rows)' "$work/viewer.out" || fail "$built printed: $(cat "$work/viewer.out")"
done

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

# Uninstall: every installed file and the project's folders go, and
# ldconfig runs again; someone else's files in the prefix stay, and so do
# the folders that hold them.
touch "$prefix/include/other.h" "$prefix/share/other.txt"
PATH="$work/bin:$PATH" run_logged "$work/uninstall.log" cmake --build "$build" --target uninstall
[[ $(ldconfig_runs) == 2 ]] || fail "uninstalling did not run ldconfig after removing the libraries"
left=$(cd "$prefix" && find . ! -type d | sort | tr '\n' ' ')
[[ "$left" == "./include/other.h ./share/other.txt " ]] || fail "after uninstall the prefix holds $left"
for folder in include/pngfilter "$libdir/cmake/pngfilter"; do
    [[ ! -e "$prefix/$folder" ]] || fail "uninstall left the folder $folder"
done
echo "installed_tree_test: $want; every host agrees; uninstalled"
