#!/usr/bin/env bash
# The package as a user installs it: `cmake --install` into a new prefix,
# then a fresh interpreter, started away from the build tree with nothing
# but the prefix's package folder on its path, imports it and decodes.
#   installed_package_test.sh BUILD_DIR PYTHON
set -euo pipefail
build=$1
python=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
version=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The prefix, and where the package must land under it: Debian's interpreter
# reads lib/python3/dist-packages for /usr, lib/python3.X/dist-packages else.
cases=(
    "local lib/python$version/dist-packages"
    "usr lib/python3/dist-packages"
)
for case in "${cases[@]}"; do
    read -r name folder <<<"$case"
    prefix="$root/$name"
    [[ "$name" == usr ]] && prefix="$root/$name/usr"
    cmake --install "$build" --prefix "$prefix" >"$root/$name.log" 2>&1 ||
        { fail "$name: cmake --install failed"; cat "$root/$name.log" >&2; continue; }
    package="$prefix/$folder/pngfilter"
    [[ -f "$package/__init__.py" && -f "$package/pillow.py" ]] ||
        { fail "$name: no package in $package"; continue; }
    ls "$package"/_pngfilter.cpython-*.so >/dev/null 2>&1 || fail "$name: no extension in $package"
    (cd "$root" && env -i PATH=/usr/bin:/bin HOME="$root" PYTHONPATH="$prefix/$folder" \
        "$python" - "$prefix" <<'PY') || fail "$name: the installed package does not work"
import struct, sys, zlib, io
prefix = sys.argv[1]
import pngfilter
import pngfilter.pillow
from PIL import Image

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

rows = b"".join(b"\0" + bytes([x * 60, y * 80, 200]) * 1 for y in range(3) for x in range(1))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 3, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
pixels = pngfilter.decode(png, "RGB")
assert pixels.tolist() == [[[0, 0, 200]], [[0, 80, 200]], [[0, 160, 200]]], pixels.tolist()
assert pngfilter.__file__.startswith(prefix), pngfilter.__file__
assert pngfilter.module_path().startswith(prefix), pngfilter.module_path()
maps = open("/proc/self/maps").read()
host = [line.split()[-1] for line in maps.splitlines() if "libpngfilter-host" in line]
assert host and all(path.startswith(prefix) for path in host), host
assert Image.open(io.BytesIO(png)).getpixel((0, 2)) == (0, 160, 200)
assert pngfilter.__version__.count(".") == 2
PY
done

# The python component alone holds the package and its Debian package's
# documents, nothing else.
only="$root/component"
cmake --install "$build" --prefix "$only" --component python >/dev/null
others=$(cd "$only" && find . -type f |
    grep -v -e "^./lib/python$version/dist-packages/pngfilter/" -e "^./share/doc/python3-pngfilter/" ||
    true)
[[ -z "$others" ]] || fail "the python component installs more than the package: $others"

((failures == 0)) && echo "installed package: ok (${#cases[@]} prefixes and the component)"
exit $((failures != 0))
