#!/usr/bin/env bash
# The quick start: builds pngfilter from scratch, writes a sample image,
# renders it through the module and prints what the filter told the host.
#
#   tools/run_demo.sh
#
# Installs cmake, g++, make, zlib1g-dev and libpng-dev with apt-get when any
# of them is missing (as root, or through sudo). Builds in build-demo/ (removed
# first); the sample is build-demo/sample.png, the rendering
# build-demo/sample-rendered.png.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-demo"

packages=(cmake g++ make zlib1g-dev libpng-dev)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
    echo "run_demo.sh: installing ${missing[*]}" >&2
    if ((EUID == 0)); then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "run_demo.sh: ${missing[*]} missing, and neither root nor sudo can install them" >&2
        exit 1
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

rm -rf "$build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGFILTER_BUILD_TESTS=OFF \
    >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target pngfilter pngfilter_cli make_sample_png \
    >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
rm -f "$build.log"

"$build/tools/make_sample_png" "$build/sample.png"
"$build/host/pngfilter" render "$build/sample.png" "$build/sample-rendered.png"
echo "Rendered build-demo/sample.png to build-demo/sample-rendered.png"
echo
"$build/host/pngfilter" info "$build/sample.png"
