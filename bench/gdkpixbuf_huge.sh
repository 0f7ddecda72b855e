#!/usr/bin/env bash
# Peak memory of a huge interlaced PNG loaded incrementally through
# gdk-pixbuf: the pngfilter loader against the stock PNG loader, one after
# the other on the same file, and the C interface alone (bench/make_huge_png.cpp: 20000 x 20000 RGB by
# default, 1.2 GB of pixbuf).
#
#     bench/gdkpixbuf_huge.sh [SIZE]        (builds Release in build-bench-gdk/)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${1:-20000}
build=$repo/build-bench-gdk
mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGFILTER_BUILD_TESTS=OFF >"$build/configure.log"
cmake --build "$build" -j6 --target pixbufloader_pngfilter pngfilter >"$build/build.log"
g++ -std=c++20 -O2 -o "$build/make_huge_png" "$repo/bench/make_huge_png.cpp" -lpng
cc -O2 -o "$build/gdkpixbuf_peak_memory" "$repo/bench/gdkpixbuf_peak_memory.c" \
    $(pkg-config --cflags --libs gdk-pixbuf-2.0)
cc -O2 -I"$repo/include" -o "$build/c_interface_peak_memory" "$repo/bench/c_interface_peak_memory.c" \
    -L"$build/host" -lpngfilter-host -Wl,-rpath,"$build/host"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$build/gdkpixbuf/libpixbufloader-pngfilter.so" >"$build/loaders.cache"

image=$build/huge-$size.png
[[ -s $image ]] || "$build/make_huge_png" "$size" "$size" "$image"
echo "$(basename "$image"): $(stat -c %s "$image") bytes, interlaced RGB ${size} x ${size}"
# The stock loader is gdk-pixbuf's built-in one, left alone by an empty cache.
GDK_PIXBUF_MODULE_FILE=/dev/null "$build/gdkpixbuf_peak_memory" "$image"
GDK_PIXBUF_MODULE_FILE=$build/loaders.cache "$build/gdkpixbuf_peak_memory" "$image"
# What of that the library and the module take, without the pixbuf: with the
# library's default rows per read call, and all in one call as the loader asks.
"$build/c_interface_peak_memory" "$image"
"$build/c_interface_peak_memory" "$image" "$size"
