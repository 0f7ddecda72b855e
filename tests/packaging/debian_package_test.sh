#!/usr/bin/env bash
# Builds the Debian package with cpack -G DEB, unpacks it with dpkg-deb -x
# (never installing it) and runs the unpacked tool on a sample: it must find
# the unpacked module relative to itself.
#
#   debian_package_test.sh BUILD MAKE_SAMPLE
set -euo pipefail

build=$1 make_sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "debian_package_test: FAILED: $*" >&2
    exit 1
}

if ! (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
    tail -n 40 "$work/cpack.log" >&2
    fail "cpack -G DEB (log above)"
fi
debs=("$work"/cpack/*.deb)
[[ -f "${debs[0]}" && ${#debs[@]} -eq 1 ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

dpkg-deb --field "$deb" Package Version Architecture Depends >"$work/fields"
grep -q '^Package: pngfilter$' "$work/fields" || fail "package name: $(cat "$work/fields")"
grep -q '^Depends: .*libpng16-16' "$work/fields" ||
    fail "the package does not depend on libpng (the host library needs it): $(cat "$work/fields")"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
for file in usr/bin/pngfilter usr/lib/libpngfilter.so usr/lib/libpngfilter-host.so.0 \
    usr/include/pngfilter/host_interface.h usr/include/pngfilter/host/decode.h \
    usr/lib/pkgconfig/pngfilter.pc usr/lib/pkgconfig/pngfilter-host.pc \
    usr/lib/cmake/pngfilter/pngfilterConfig.cmake usr/share/man/man1/pngfilter.1 \
    usr/share/bash-completion/completions/pngfilter; do
    [[ -e "$root/$file" ]] || fail "the package lacks /$file"
done
grep -qx 'module=${moduledir}/libpngfilter.so' "$root/usr/lib/pkgconfig/pngfilter.pc" &&
    grep -qx 'prefix=/usr' "$root/usr/lib/pkgconfig/pngfilter.pc" ||
    fail "pngfilter.pc does not name the package's /usr: $(cat "$root/usr/lib/pkgconfig/pngfilter.pc")"

"$make_sample" "$work/sample.png"
tool="$root/usr/bin/pngfilter"
"$tool" --version >"$work/version.txt"
grep -q "module: $root/usr/lib/libpngfilter.so, interface 0x0626" "$work/version.txt" ||
    { cat "$work/version.txt" >&2; fail "the unpacked tool does not load the unpacked module"; }
"$tool" info "$work/sample.png" >"$work/info.txt" || fail "the unpacked tool's info failed"
grep -q 'size: *320 x 200 pixels' "$work/info.txt" || fail "info: $(cat "$work/info.txt")"
"$tool" render "$work/sample.png" "$work/rendered.png" || fail "the unpacked tool's render failed"
[[ -s "$work/rendered.png" ]] || fail "render wrote nothing"
echo "debian_package_test: $(basename "$deb") unpacked; its tool decodes and renders the sample"
