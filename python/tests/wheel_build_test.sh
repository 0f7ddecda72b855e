#!/usr/bin/env bash
# The package's own folder builds a wheel offline with Debian's tools
# (python3 -m build --no-isolation) against the build tree's library, and
# the wheel, unpacked by python3-installer into a new folder, imports.
#   wheel_build_test.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
source_dir=$1
build=$2
python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, so that the build's files stay out of the source tree.
cp -r "$source_dir/python" "$work/python"
rm -rf "$work/python/tests"
(cd "$work/python" &&
    PNGFILTER_INCLUDE_DIR="$source_dir/include" PNGFILTER_LIBRARY_DIR="$build/host" \
        "$python" -m build --no-isolation --wheel --outdir "$work/dist" >"$work/build.log" 2>&1) ||
    { cat "$work/build.log" >&2; echo "FAIL: the wheel does not build" >&2; exit 1; }
wheel=$(ls "$work"/dist/pngfilter-*.whl)
"$python" -m installer --destdir "$work/root" --prefix /p "$wheel"
site=$(find "$work/root" -type d -name pngfilter -path '*-packages/*')
(cd "$work" && env -i PATH=/usr/bin:/bin PYTHONPATH="$(dirname "$site")" "$python" -c '
import sys, pngfilter
assert pngfilter.__file__.startswith(sys.argv[1]), pngfilter.__file__
assert pngfilter.__version__ == sys.argv[2], (pngfilter.__version__, sys.argv[2])
print("wheel:", sys.argv[3], "imports, version", pngfilter.__version__)
' "$work/root" "$(sed -nE 's/#define PNGFILTER_VERSION_STRING "(.*)"/\1/p' "$source_dir/include/pngfilter/pngfilter.h")" "$(basename "$wheel")")
