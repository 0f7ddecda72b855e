#!/usr/bin/env bash
# Installs the Debian packages needed to build and test pngfilter, and only
# those not installed yet. Quiet and without network access when everything
# is already present. Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
    cmake
    g++
    make
    pkg-config
    g++-multilib        # the 32-bit module build
    libgtest-dev
    libgmock-dev
    zlib1g-dev          # the reference host's inflater and the test encoders
    libpng-dev          # the independent decoder of the differential tests
    libisal-dev         # the host's second inflater (ISA-L)
    clang-14            # fuzz targets
    libclang-rt-14-dev  # sanitizer and fuzzer runtimes for clang
    valgrind
    binutils            # nm, readelf for the export check
    file
    pngcheck            # the peer that pngfilter check is compared with
    dpkg-dev            # dpkg-shlibdeps and dpkg-architecture, for the Debian packages
    python3             # the Release build check reads compile_commands.json
    groff-base          # the manual page's check
    bash-completion     # the completion's check with its helpers
    python3-dev         # the Python package's extension (python/)
    python3-numpy
    python3-pil         # its Pillow plugin, and the peer of its tests
    python3-pytest
    python3-dask        # the cluster test (dask.bag over a LocalCluster)
    python3-distributed
    python3-setuptools  # the wheel built from python/ offline
    python3-wheel
    python3-build
    libgdk-pixbuf-2.0-dev   # the gdk-pixbuf loader module (gdkpixbuf/)
    libgdk-pixbuf2.0-bin    # gdk-pixbuf's tools beside gdk-pixbuf-query-loaders
    shared-mime-info        # gdk-pixbuf picks a loader by the file's MIME type
    python3-gi              # the loader's tests through GdkPixbuf and Gtk
    gir1.2-gdkpixbuf-2.0
    gir1.2-gtk-4.0          # the viewer test's window
    xvfb                    # the viewer tests' X server (GTK and Qt)
    xauth
    x11-apps                # xwd, the viewer test's screenshot
    qt6-base-dev            # the Qt 6 image format plugin and its tests
    qt6-qpa-plugins         # Qt's offscreen and xcb platforms for those tests
)

is_installed() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
    [[ "$status" == "install ok installed" ]]
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install_deps.sh: missing packages (${missing[*]}) and neither root nor sudo" >&2
    exit 1
fi

echo "install_deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"

still_missing=()
for package in "${missing[@]}"; do
    is_installed "$package" || still_missing+=("$package")
done
if ((${#still_missing[@]} != 0)); then
    echo "install_deps.sh: still missing after install: ${still_missing[*]}" >&2
    exit 1
fi
