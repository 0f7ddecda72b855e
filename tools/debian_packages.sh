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

# The machine's own Debian mirror as deb-src lines, one per entry of its apt
# sources (one-line .list files and deb822 .sources files) whose suite is the
# release's codename; the entry's options (signed-by ...) are kept.
debian_source_lines() {
    local codename
    codename=$(sed -n "s/^VERSION_CODENAME=//p" /etc/os-release 2>/dev/null | tr -d "\"")
    [[ -n "$codename" ]] || return 0
    local files=() f
    [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list; do [[ -f "$f" ]] && files+=("$f"); done
    for f in "${files[@]}"; do
        awk -v want="$codename" '
            { sub(/#.*/, "") }
            $1 == "deb" {
                i = 2; opts = ""
                if ($2 ~ /^\[/) {
                    while (i <= NF) { opts = opts (opts == "" ? "" : " ") $i; if ($i ~ /\]$/) { i++; break } i++ }
                    opts = opts " "
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps " " $j
                if (suite == want) print "deb-src " opts uri " " suite comps
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        # deb822: fields may continue on lines that start with a space.
        awk -v want="$codename" '
            function flush(  n, k, t, s, u, c, o, signed) {
                if (!("types" in v) || !("uris" in v) || !("suites" in v)) { delete v; return }
                if (tolower(v["enabled"]) == "no") { delete v; return }
                if (index(" " v["types"] " ", " deb ") == 0) { delete v; return }
                if (index(" " v["suites"] " ", " " want " ") == 0) { delete v; return }
                o = ""
                if ("signed-by" in v && v["signed-by"] !~ /\n/) o = o " signed-by=" v["signed-by"]
                if ("architectures" in v) { gsub(/ +/, ",", v["architectures"]); o = o " arch=" v["architectures"] }
                if (o != "") o = "[" substr(o, 2) "] "
                n = split(v["uris"], u, " ")
                for (k = 1; k <= n; k++) print "deb-src " o u[k] " " want " " v["components"]
                delete v
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { sub(/^[ \t]+/, ""); v[key] = v[key] "\n" $0; next }
            {
                key = tolower(substr($0, 1, index($0, ":") - 1))
                val = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", val)
                v[key] = val
            }
            END { flush() }' "$f"
    done
}

# fetch_source_package NAME DIR APTDIR: downloads the source package NAME
# (.dsc, original tarball, Debian changes) into DIR, made anew, with a private
# apt configuration in APTDIR: its own sources list made from the machine's
# Debian mirror as deb-src, its own state and cache folders. The machine's apt
# setup is neither read for packages nor changed.
fetch_source_package() {
    local name=$1 target=$2 aptdir=$3
    mkdir -p "$aptdir/sources.list.d" "$aptdir/state/lists/partial" "$aptdir/cache/archives/partial"
    debian_source_lines | sort -u >"$aptdir/sources.list"
    if [[ ! -s "$aptdir/sources.list" ]]; then
        echo "$me: no Debian mirror for this release found in /etc/apt/sources.list or" \
            "/etc/apt/sources.list.d/, so the $name source package cannot be fetched" >&2
        return 1
    fi
    local apt=(apt-get -q -o "Dir::Etc::SourceList=$aptdir/sources.list"
        -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
        -o "Dir::State=$aptdir/state" -o "Dir::Cache=$aptdir/cache")
    echo "$me: fetching the $name source package (apt-get source, private configuration in $aptdir)"
    if ! "${apt[@]}" update >"$aptdir/update.log" 2>&1; then
        cat "$aptdir/update.log" >&2
        echo "$me: apt-get update of the private deb-src list $aptdir/sources.list failed" >&2
        return 1
    fi
    rm -rf "$target"
    mkdir -p "$target"
    if ! (cd "$target" && "${apt[@]}" source --download-only "$name") >"$aptdir/source.log" 2>&1; then
        cat "$aptdir/source.log" >&2
        echo "$me: apt-get source $name failed" >&2
        rm -rf "$target"
        return 1
    fi
}
