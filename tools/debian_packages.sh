# shellcheck shell=bash disable=SC2154  # me and repo come from the sourcing script
# Sourced by the corpus scripts (tools/fetch_corpora.sh, bench/make_corpus.sh):
# Debian packages fetched with apt-get download and unpacked with dpkg-deb -x,
# never installed; the encoder and the re-filtering helper both corpora use.
# The sourcing script sets `me` (its name, for messages) and `repo`.

if ((EUID == 0)); then
    as_root=()
else
    as_root=(sudo)
fi

# apt-get update runs only when a package cannot be found, and once at most.
apt_updated=0
apt_update_once() {
    if ((!apt_updated)); then
        echo "$me: apt-get update"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        apt_updated=1
    fi
}

has_candidate() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    [[ -n "$candidate" && "$candidate" != "(none)" ]]
}

# fetch_package NAME DIR: downloads NAME's .deb and unpacks it into DIR (made
# anew; nothing is left there when the download fails).
fetch_package() {
    local name=$1 target=$2 scratch
    has_candidate "$name" || apt_update_once
    mkdir -p "$(dirname "$target")"
    scratch=$(mktemp -d "$(dirname "$target")/.fetch.XXXXXX")
    echo "$me: downloading $name"
    (cd "$scratch" && apt-get download -q "$name" 2>&1 |
        grep -v '^W: Download is performed unsandboxed' || true)
    local deb
    deb=$(find "$scratch" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
    if [[ -z "$deb" ]]; then
        rm -rf "$scratch"
        echo "$me: apt-get download $name fetched nothing" >&2
        return 1
    fi
    dpkg-deb -x "$deb" "$scratch/root"
    rm -f "$deb"
    rm -rf "$target"
    mv "$scratch/root" "$target"
    rm -rf "$scratch"
}

# The encoder: Debian's ImageMagick, by its full name (/usr/local/bin may hold
# a stand-in called convert); installed only when missing.
magick=/usr/bin/convert-im6.q16
need_imagemagick() {
    if [[ ! -x "$magick" ]]; then
        has_candidate imagemagick || apt_update_once
        echo "$me: installing imagemagick"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
    fi
}

# build_refilter DIR: builds tools/refilter_png.cpp into DIR when it is
# missing or older than its source, and sets `refilter` to it.
build_refilter() {
    refilter="$1/refilter_png"
    if [[ ! -x "$refilter" || "$repo/tools/refilter_png.cpp" -nt "$refilter" ]]; then
        mkdir -p "$1"
        g++ -std=c++20 -O2 -Wall -Wextra -Werror "$repo/tools/refilter_png.cpp" -lz \
            -o "$refilter.tmp"
        mv "$refilter.tmp" "$refilter"
    fi
}
