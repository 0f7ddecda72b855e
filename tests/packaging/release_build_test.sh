#!/usr/bin/env bash
# The README's Release build: configured with the README's own cmake line
# (-DPNGFILTER_BUILD_TESTS=OFF), it has the module, the host library and the
# tool but no test target; configured with the tests, it has them. Without
# the toolkit parts, the Debian packages are those of the other three
# components; with them, all six. The sources where g++ 12 warned at
# Release's optimisation (the command's, and test files where it misread
# string concatenation, a vector's size and a growing insert) are compiled
# with that build's own flags and -Werror.
#
#   release_build_test.sh SOURCE CC CXX
set -euo pipefail

source=$1 cc=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
problem() {
    echo "release_build_test: $*" >&2
    status=1
}
configure() {  # FOLDER ARGS...
    local folder=$1
    shift
    cmake -S "$source" -B "$folder" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" \
        >"$folder.log" 2>&1 || { tail -n 30 "$folder.log" >&2; problem "cmake $* failed"; exit 1; }
    cmake --build "$folder" --target help | sed -nE 's/^\.\.\. ([^ ]+).*/\1/p' | sort >"$folder.targets"
}

# One process, no pipe: a reader that stops early would fail its writer.
readme_line=$(awk '/^## Install/ { f = 1 } f && /^cmake -S \. -B build / { print; exit }' "$source/README.md")
[[ $readme_line == *-DPNGFILTER_BUILD_TESTS=OFF* ]] ||
    problem "the README's build line does not turn the tests off: $readme_line"
read -ra readme_args <<<"${readme_line#cmake -S . -B build }"
configure "$work/no-tests" "${readme_args[@]}"
configure "$work/tests" -DCMAKE_BUILD_TYPE=Release \
    -DPNGFILTER_BUILD_PYTHON=ON -DPNGFILTER_BUILD_GDK_PIXBUF=ON -DPNGFILTER_BUILD_QT=ON
configure "$work/no-toolkits" -DCMAKE_BUILD_TYPE=Release -DPNGFILTER_BUILD_TESTS=OFF \
    -DPNGFILTER_BUILD_PYTHON=OFF -DPNGFILTER_BUILD_GDK_PIXBUF=OFF -DPNGFILTER_BUILD_QT=OFF

# The Debian packages each configuration makes: the toolkit parts' only when
# they are built (ON requires their toolkits, which tools/install_deps.sh
# installs).
# build | components packaged
packages=(
    "tests|runtime;dev;tool;python;gdkpixbuf;qt"
    "no-toolkits|runtime;dev;tool"
)
for entry in "${packages[@]}"; do
    IFS='|' read -r build want <<<"$entry"
    got=$(sed -nE 's/^set\(CPACK_COMPONENTS_ALL "(.*)"\)$/\1/p' "$work/$build/CPackConfig.cmake")
    [[ $got == "$want" ]] || problem "the $build build packages the components '$got', not '$want'"
done

# target | without tests | with tests
targets=(
    "pngfilter|yes|yes"
    "pngfilter_host_shared|yes|yes"
    "pngfilter_cli|yes|yes"
    "module_tests|no|yes"
    "host_tests|no|yes"
    "conformance_tests|no|yes"
)
for entry in "${targets[@]}"; do
    IFS='|' read -r target without with <<<"$entry"
    for build in no-tests tests; do
        want=$with
        [[ $build == no-tests ]] && want=$without
        got=no
        grep -qx -- "$target" "$work/$build.targets" && got=yes
        [[ $got == "$want" ]] || problem "the $build build has the target $target: $got, expected $want"
    done
done

# The compiler's command for each source, from the Release build with tests,
# with -Werror and its output thrown away: one script each.
sources=("$source"/host/cli/*.cpp "$source/tests/host/cli_batch_test.cpp"
    "$source/tests/host/stored_blocks_test.cpp" "$source/tests/host/zlib_cursor_test.cpp"
    "$source/tests/conformance/conformance_main.cpp" "$source/tests/c_interface/decoder_test.cpp")
mkdir "$work/compile"
/usr/bin/python3 - "$work/tests/compile_commands.json" "$work/compile" "${sources[@]}" <<'PYTHON'
import json, os, shlex, sys
entries = {os.path.realpath(e["file"]): e for e in json.load(open(sys.argv[1]))}
for n, source in enumerate(sys.argv[3:]):
    entry = entries.get(os.path.realpath(source))
    if entry is None:
        print("release_build_test: the Release build does not compile " + source, file=sys.stderr)
        continue
    words = shlex.split(entry["command"])
    words[words.index("-o") + 1] = "/dev/null"
    with open(os.path.join(sys.argv[2], "%03d.sh" % n), "w") as script:
        script.write("cd %s && %s\n" % (shlex.quote(entry["directory"]), shlex.join(words + ["-Werror"])))
PYTHON
compiled=$(find "$work/compile" -name '*.sh' | wc -l)
((compiled == ${#sources[@]})) || problem "$compiled of ${#sources[@]} sources found in compile_commands.json"
grep -qE -- ' -O[23] ' "$work"/compile/*.sh || problem "the Release build's commands do not optimise"
find "$work/compile" -name '*.sh' -print0 | xargs -0 -r -n 1 -P 2 bash 2>"$work/warnings.log" ||
    { cat "$work/warnings.log" >&2; problem "sources warn in the Release build (above)"; }
((status == 0)) && echo "release_build_test: ${#targets[@]} targets, ${#packages[@]} package sets," \
    "${#sources[@]} sources without a warning"
exit "$status"
