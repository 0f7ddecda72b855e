#!/usr/bin/env bash
# Installs the build into a temporary prefix and loads a PNG file through
# the installed loader as a program would after the README's steps: a loader
# cache of its own made with gdk-pixbuf-query-loaders, GDK_PIXBUF_MODULE_FILE
# pointing at it. The loader must sit in gdk-pixbuf's folder below the
# prefix (COMPONENT gdkpixbuf alone puts it there) and find the installed
# host library and module by itself.
#
#   installed_loader_test.sh BUILD LOADER_DIR MAKE_SAMPLE_PNG
set -euo pipefail
build=$1 loader_dir=$2 make_sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/sample.png
"$make_sample" "$image" >/dev/null
fail() {
    echo "installed_loader_test: FAILED: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$work/component" --component gdkpixbuf >"$work/log" 2>&1 ||
    fail "cmake --install --component gdkpixbuf: $(tail -n 5 "$work/log")"
[[ -f "$work/component/$loader_dir/libpixbufloader-pngfilter.so" ]] ||
    fail "the gdkpixbuf component does not hold $loader_dir/libpixbufloader-pngfilter.so"
# Besides the loader, only the package's own documents (its copyright).
others=$(cd "$work/component" && find . -type f ! -name libpixbufloader-pngfilter.so ! -path './share/doc/*')
[[ -z "$others" ]] || fail "the gdkpixbuf component holds more than the loader: $others"

cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 ||
    fail "cmake --install: $(tail -n 5 "$work/log")"
loader="$work/prefix/$loader_dir/libpixbufloader-pngfilter.so"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$loader" >"$work/loaders.cache" 2>"$work/query.log" ||
    fail "gdk-pixbuf-query-loaders: $(cat "$work/query.log")"
grep -q '"pngfilter"' "$work/loaders.cache" || fail "the cache does not list the loader"

# Neither the build tree's module nor its library may be what is found.
result=$(env -u PNGFILTER_MODULE -u LD_LIBRARY_PATH GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
    /usr/bin/python3 - "$image" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path = sys.argv[1]
pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
info = GdkPixbuf.Pixbuf.get_file_info(path)[0]
print(info.get_name(), pixbuf.get_width(), pixbuf.get_height())
PY
) || fail "loading $image through the installed loader"
[[ $result == "pngfilter "* ]] || fail "loaded by another loader: $result"
echo "installed_loader_test: $image loaded by the installed loader ($result)"
