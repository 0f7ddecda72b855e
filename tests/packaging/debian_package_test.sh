#!/usr/bin/env bash
# Builds the Debian packages with cpack -G DEB and reads them with dpkg-deb
# (never installing them): one package per install component of the build
# (the components its generated install scripts name), each with the name,
# contents and dependencies the table below gives, libraries in the
# multiarch folder, manual pages compressed with gzip -9n, a machine-readable
# copyright file, a changelog and a real maintainer, binaries stripped; no
# file in two packages; the runtime package's shlibs file and ldconfig trigger.
# Then the runtime and tool packages are unpacked together and the tool runs
# on a sample: it must find the unpacked module relative to itself.
#
#   debian_package_test.sh BUILD MAKE_SAMPLE VERSION
set -euo pipefail

build=$1 make_sample=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
architecture=$(dpkg --print-architecture)
lib="usr/lib/$multiarch"

status=0
fail() {
    echo "debian_package_test: FAILED: $*" >&2
    exit 1
}
problem() {
    echo "debian_package_test: $*" >&2
    status=1
}

# component|package|what it must depend on (", " between)|paths it must hold
table=(
    "runtime|libpngfilter0|libpng16-16, zlib1g|$lib/libpngfilter.so $lib/libpngfilter-host.so.0"
    "dev|libpngfilter-dev|libpngfilter0 (= $version)|usr/include/pngfilter/host_interface.h
        usr/include/pngfilter/host.h usr/include/pngfilter/host/decode.h $lib/libpngfilter-host.so
        $lib/pkgconfig/pngfilter.pc $lib/pkgconfig/pngfilter-host.pc
        $lib/cmake/pngfilter/pngfilterConfig.cmake $lib/cmake/pngfilter/pngfilterTargets.cmake"
    "tool|pngfilter|libpngfilter0 (= $version)|usr/bin/pngfilter usr/share/man/man1/pngfilter.1.gz
        usr/share/bash-completion/completions/pngfilter"
    "python|python3-pngfilter|libpngfilter0 (= $version), python3-numpy|usr/lib/python3/dist-packages/pngfilter"
    "gdkpixbuf|pngfilter-gdk-pixbuf-loader|libpngfilter0 (= $version)|$lib/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-pngfilter.so"
    "qt|pngfilter-qt6-plugin|libpngfilter0 (= $version)|$lib/qt6/plugins/imageformats"
)

# The components this build installs, as CMake's install scripts name them.
mapfile -t built < <(grep -rhoE 'CMAKE_INSTALL_COMPONENT STREQUAL "[A-Za-z0-9_]+"' \
    --include=cmake_install.cmake "$build" | sed -E 's/.*"(.*)"/\1/' | sort -u)
((${#built[@]} >= 3)) || fail "the build's install scripts name the components '${built[*]}'"

if ! (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
    tail -n 40 "$work/cpack.log" >&2
    fail "cpack -G DEB (log above)"
fi

expected_debs=()
for component in "${built[@]}"; do
    line=""
    for entry in "${table[@]}"; do
        [[ ${entry%%|*} == "$component" ]] && line=$entry
    done
    [[ -n "$line" ]] || { problem "the build installs the component '$component', which has no package here"; continue; }
    IFS='|' read -r _ package depends paths <<<"$(tr '\n' ' ' <<<"$line")"
    deb="$work/cpack/${package}_${version}_${architecture}.deb"
    expected_debs+=("$deb")
    if [[ ! -f "$deb" ]]; then
        problem "the component $component made no $(basename "$deb")"
        continue
    fi
    root="$work/$package"
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's:^\./::' | grep -v '/$' |
        sed "s|^|$package |" >>"$work/all-files"

    # Fields.
    [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || problem "$package: Package is $(dpkg-deb -f "$deb" Package)"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || problem "$package: Version is $(dpkg-deb -f "$deb" Version)"
    [[ $(dpkg-deb -f "$deb" Architecture) == "$architecture" ]] ||
        problem "$package: Architecture is $(dpkg-deb -f "$deb" Architecture)"
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    [[ $maintainer =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\.[a-z]+\>$ && $maintainer != *@localhost* ]] ||
        problem "$package: the maintainer '$maintainer' is no name and address"
    [[ -n "$(dpkg-deb -f "$deb" Section)" ]] || problem "$package: no Section"
    description=$(dpkg-deb -f "$deb" Description)
    (($(wc -l <<<"$description") >= 2)) || problem "$package: the description has no long text"
    awk 'length > 80 { exit 1 }' <<<"$description" || problem "$package: a description line is over 80 columns"
    # An extension built for one interpreter (NAME.cpython-3XY-...so) needs
    # that Python 3.XY.
    abi=$(find "$root" -name '*.cpython-3*.so' | sed -nE 's/.*\.cpython-3([0-9]+)-.*/\1/p' | sort -u)
    [[ -n "$abi" ]] && depends+=", python3 (>= 3.$abi~), python3 (<< 3.$((abi + 1)))"
    got=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
    IFS=',' read -ra wants <<<"$depends"
    for want in "${wants[@]}"; do
        want=${want# }
        if [[ $want == *"("* ]]; then
            grep -qxF -- "$want" <<<"$got" || problem "$package depends on '$(tr '\n' ',' <<<"$got")', not on '$want'"
        else
            grep -qE -- "^$want( |$)" <<<"$got" || problem "$package depends on '$(tr '\n' ',' <<<"$got")', not on $want"
        fi
    done

    # Contents.
    for path in $paths; do
        [[ -e "$root/$path" || -L "$root/$path" ]] || problem "$package lacks /$path"
    done
    outside=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
    [[ -z "$outside" ]] || problem "$package installs outside /usr: $outside"
    # Libraries in the multiarch folder, never straight in /usr/lib.
    flat=$(find "$root/usr/lib" -maxdepth 1 -name '*.so*' 2>/dev/null || true)
    [[ -z "$flat" ]] || problem "$package puts libraries in /usr/lib, not /$lib: $flat"
    while IFS= read -r elf; do
        [[ -z "$elf" ]] || problem "$package: /${elf#"$root/"} is not stripped"
    done < <(find "$root" -type f -exec file {} + | sed -n 's/^\([^:]*\): *ELF .*not stripped.*/\1/p')
    while IFS= read -r page; do
        [[ -z "$page" ]] && continue
        if [[ $page != *.gz ]]; then
            problem "$package: the manual page /${page#"$root/"} is not compressed"
            continue
        fi
        # gzip -9n: no file name (flag bit 3), no time stamp, maximum compression (XFL 2).
        read -r _ flags mtime xfl < <(od -An -tu1 -j2 -N7 "$page" |
            awk '{ print "x", $2, $3 + $4 + $5 + $6, $7 }')
        ((flags & 8)) && problem "$package: /${page#"$root/"} holds a file name (gzip without -n)"
        ((mtime == 0)) || problem "$package: /${page#"$root/"} holds a time stamp (gzip without -n)"
        ((xfl == 2)) || problem "$package: /${page#"$root/"} is not compressed with -9"
    done < <(find "$root/usr/share/man" -type f 2>/dev/null)
    copyright="$root/usr/share/doc/$package/copyright"
    if [[ ! -f "$copyright" ]]; then
        problem "$package lacks /usr/share/doc/$package/copyright"
    else
        head -n 1 "$copyright" |
            grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            problem "$package: the copyright file is not in the machine-readable format"
        grep -qx 'Files: \*' "$copyright" &&
            grep -qxE 'Copyright: [0-9]{4}(-[0-9]{4})? the pngfilter developers' "$copyright" &&
            grep -q '^License: ' "$copyright" ||
            problem "$package: the copyright file lacks its Files, Copyright or License field"
    fi
    changelog="$root/usr/share/doc/$package/changelog.gz"
    [[ -f "$changelog" && $(zcat "$changelog" | sed -n 1p) == "pngfilter ($version) "* ]] ||
        problem "$package: no changelog.gz whose first entry is version $version"
done

# Exactly those packages, and no file in two of them.
for deb in "$work"/cpack/*.deb; do
    [[ " ${expected_debs[*]} " == *" $deb "* ]] ||
        problem "cpack made $(basename "$deb"), which no built component asks for"
done
shared=$(awk '{ print $2 }' "$work/all-files" | sort | uniq -d)
[[ -z "$shared" ]] || problem "files in two packages: $shared"

# The runtime package's shlibs file, for packages built against it, and its
# ldconfig trigger.
dpkg-deb -e "$work/cpack/libpngfilter0_${version}_${architecture}.deb" "$work/control"
grep -qx "libpngfilter-host 0 libpngfilter0 (= $version)" "$work/control/shlibs" 2>/dev/null ||
    problem "libpngfilter0's shlibs file: $(cat "$work/control/shlibs" 2>/dev/null)"
grep -qx "activate-noawait ldconfig" "$work/control/triggers" 2>/dev/null ||
    problem "libpngfilter0 has no ldconfig trigger: $(cat "$work/control/triggers" 2>/dev/null)"

((status == 0)) || fail "the packages above"

# The development files name /usr; the manual page the package's folders.
pc="$work/libpngfilter-dev/$lib/pkgconfig/pngfilter.pc"
grep -qx 'module=${moduledir}/libpngfilter.so' "$pc" && grep -qx 'prefix=/usr' "$pc" &&
    grep -qx "libdir=/$lib" "$pc" || fail "pngfilter.pc does not name the package's folders: $(cat "$pc")"
zcat "$work/pngfilter/usr/share/man/man1/pngfilter.1.gz" |
    groff -man -Tutf8 -P-cbu -rLL=200n -rHY=0 >"$work/page.txt" 2>/dev/null
grep -q "/$lib/libpngfilter.so" "$work/page.txt" ||
    fail "the manual page's FILES do not name /$lib/libpngfilter.so"

# The tool, unpacked beside the runtime package, finds the module and decodes.
root="$work/root"
dpkg-deb -x "$work/cpack/libpngfilter0_${version}_${architecture}.deb" "$root"
dpkg-deb -x "$work/cpack/pngfilter_${version}_${architecture}.deb" "$root"
"$make_sample" "$work/sample.png"
tool="$root/usr/bin/pngfilter"
"$tool" --version >"$work/version.txt"
grep -q "module: $root/$lib/libpngfilter.so, interface 0x0626" "$work/version.txt" ||
    { cat "$work/version.txt" >&2; fail "the unpacked tool does not load the unpacked module"; }
"$tool" info "$work/sample.png" >"$work/info.txt" || fail "the unpacked tool's info failed"
grep -q 'size: *320 x 200 pixels' "$work/info.txt" || fail "info: $(cat "$work/info.txt")"
"$tool" render "$work/sample.png" "$work/rendered.png" || fail "the unpacked tool's render failed"
[[ -s "$work/rendered.png" ]] || fail "render wrote nothing"
echo "debian_package_test: ${#expected_debs[@]} packages (${built[*]}) checked; the unpacked tool decodes and renders the sample"
