#!/usr/bin/env bash
# The plugin as cmake --install places it: component qt alone puts only the
# plugin into Qt's plugin folder below the prefix; with the rest of the
# installation, a Qt program that knows nothing of pngfilter reads an image
# through it, the installed host library loading the installed module.
#
#   installed_plugin_test.sh BUILD PLUGIN_DIR LIBDIR VIEWER MAKE_SAMPLE_PNG
set -euo pipefail

build=$1 plugin_dir=$2 libdir=$3 viewer=$4 make_sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/qt-only" --component qt >/dev/null
# The plugin, and the Debian package's copyright and changelog.
installed=$(cd "$work/qt-only" && find . -type f | sed 's:^\./::' | grep -v '^share/doc/pngfilter-qt6-plugin/' || true)
if [[ $installed != "$plugin_dir/libqpngfilter.so" ]]; then
    echo "installed_plugin_test: component qt installed '$installed'," \
        "not $plugin_dir/libqpngfilter.so" >&2
    exit 1
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -f $prefix/$plugin_dir/libqpngfilter.so ]] || {
    echo "installed_plugin_test: no plugin in $prefix/$plugin_dir" >&2
    exit 1
}
"$make_sample" "$work/sample.png"
mkdir -m 700 "$work/runtime"
# Qt's plugin folder is the one above imageformats/.
env -u PNGFILTER_MODULE XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH="$prefix/$(dirname "$plugin_dir")" \
    LD_LIBRARY_PATH="$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 60 "$viewer" "$work/sample.png" "$work/shot.png"
echo "installed_plugin_test: $plugin_dir/libqpngfilter.so installed and read an image"
