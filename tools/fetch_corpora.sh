#!/usr/bin/env bash
# Fetches the real-world PNG corpora of the conformance tests into a cache
# folder (corpus/ by default, gitignored) and makes the re-encoded photos.
#
#   tools/fetch_corpora.sh                 everything
#   tools/fetch_corpora.sh --encode 60     the packages, and a seeded sample of
#                                          60 photo encodings (more if already made)
#   tools/fetch_corpora.sh --seed 7        the seed of that sample (default 1)
#   PNGFILTER_CONFORMANCE_CORPUS=DIR       another cache folder
#
# What it makes, below the cache folder:
#   pngsuite/            PngSuite, from Debian's libspng source package, when
#                        neither PNGSUITE_DIR nor ../shared/pngsuite holds it
#                        (tools/pngsuite.sh); every file checked against
#                        tools/pngsuite.sha256
#   debian/PACKAGE/...   every PNG file of tuxpaint-data, supertux-data,
#                        frozen-bubble-data and gimp-data, at its path in the
#                        package; the packages are fetched with apt-get download
#                        and unpacked with dpkg-deb -x, never installed
#   skimage/NAME.png     the photos of python3-skimage's data folder, each
#                        encoded by ImageMagick into all fifteen colour types and
#                        bit depths of PNG, interlaced and not, with the adaptive
#                        filter strategy and with each fixed filter (None, Sub,
#                        Up, Average, Paeth); NAME is PHOTO-FORMAT-{n,i}-FILTER.
#                        The fixed filters are applied to ImageMagick's file by
#                        tools/refilter_png.cpp (built here with g++): Debian's
#                        ImageMagick 6 writes filter None whichever fixed
#                        filter it is asked for
#
# Idempotent: a package already unpacked, or an encoding already made, is
# skipped, so a second run costs nothing and needs no network. apt-get update
# runs only when a package cannot be found, and ImageMagick is installed only
# when it is missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${PNGFILTER_CONFORMANCE_CORPUS:-$repo/corpus}
encode=all
seed=1
while (($#)); do
    case "$1" in
        --encode) encode=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        -h | --help) sed -n '2,33p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "fetch_corpora.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
if [[ "$encode" != all && ! "$encode" =~ ^[0-9]+$ ]]; then
    echo "fetch_corpora.sh: --encode takes a number or 'all'" >&2
    exit 2
fi

packages=(tuxpaint-data supertux-data frozen-bubble-data gimp-data)
skimage_package=python3-skimage
# The photographs among the images of skimage/data (the rest are drawings,
# test patterns and deliberately broken files).
photos=(astronaut.png brick.png camera.png cell.png chelsea.png clock_motion.png coffee.png
    coins.png grass.png gravel.png hubble_deep_field.jpg ihc.png microaneurysms.png moon.png
    motorcycle_left.png motorcycle_right.png page.png retina.jpg rocket.jpg)

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$corpus"

me=fetch_corpora.sh
# shellcheck source=tools/debian_packages.sh
source "$repo/tools/debian_packages.sh"
# shellcheck source=tools/pngsuite.sh
source "$repo/tools/pngsuite.sh"

# 0. PngSuite, unless it is already there.
pngsuite_ensure >/dev/null

# 1. The packages whose PNG files are tested as they are.
for package in "${packages[@]}"; do
    target="$corpus/debian/$package"
    [[ -f "$target/.complete" ]] && continue
    mkdir -p "$corpus/debian"
    fetch_package "$package" "$target"
    find "$target" -type f ! -iname '*.png' -delete
    find "$target" -type l -delete
    find "$target" -depth -type d -empty -delete
    mkdir -p "$target"
    touch "$target/.complete"
    echo "fetch_corpora.sh: $package: $(find "$target" -type f -iname '*.png' | wc -l) PNG files"
done

# 2. The photos of python3-skimage.
photo_dir="$corpus/skimage-photos"
if [[ ! -f "$photo_dir/.complete" ]]; then
    fetch_package "$skimage_package" "$corpus/.skimage-package"
    data="$corpus/.skimage-package/usr/lib/python3/dist-packages/skimage/data"
    rm -rf "$photo_dir"
    mkdir -p "$photo_dir"
    for photo in "${photos[@]}"; do
        cp "$data/$photo" "$photo_dir/"
    done
    rm -rf "$corpus/.skimage-package"
    touch "$photo_dir/.complete"
fi

# 3. The encoder, and the re-filtering helper for the fixed filter strategies.
need_imagemagick
build_refilter "$corpus/bin"

# ImageMagick arguments per format: colour type and bit depth of PNG. Low
# bit depths are posterized first so that the samples fit; 16-bit encodings
# scale by 0.9973 so that the low byte of a sample differs from its high byte;
# the alpha formats take the image's intensity as alpha. An encoding whose
# IHDR does not hold the format asked for (ImageMagick writes another when a
# photo does not fit it) is dropped with a note.
format_arguments() {
    local grey="-colorspace Gray"
    local scale16="-depth 16 -channel RGBA -evaluate multiply 0.9973 +channel"
    local depth=${1//[a-z]/}
    local ihdr
    ihdr=($(format_ihdr "$1"))
    case "$1" in
        g1 | g2 | g4) echo -n "$grey +dither -posterize $((1 << depth))" ;;
        g8) echo -n "$grey" ;;
        g16) echo -n "$grey $scale16" ;;
        c16) echo -n "$scale16" ;;
        # Without bKGD: ImageMagick adds the background colour to the palette.
        p*) echo -n "+dither -colors $((1 << depth)) -define png:exclude-chunk=bKGD" ;;
        ga8) echo -n "$grey -alpha copy" ;;
        ga16) echo -n "$grey -alpha copy $scale16" ;;
        ca8) echo -n "-alpha copy" ;;
        ca16) echo -n "-alpha copy $scale16" ;;
    esac
    echo " -define png:color-type=${ihdr[1]} -define png:bit-depth=${ihdr[0]}"
}
formats=(g1 g2 g4 g8 g16 c8 c16 p1 p2 p4 p8 ga8 ga16 ca8 ca16)
# The IHDR bit depth and colour type of a format.
format_ihdr() {
    local depth=${1//[a-z]/} letters=${1//[0-9]/}
    case "$letters" in g) echo "$depth 0" ;; c) echo "$depth 2" ;; p) echo "$depth 3" ;;
        ga) echo "$depth 4" ;; ca) echo "$depth 6" ;; esac
}
filters=(none sub up average paeth)

# Every encoding, one line each: PHOTO FORMAT INTERLACE FILTER.
all_encodings() {
    local photo format interlace filter
    for photo in "${photos[@]}"; do
        for format in "${formats[@]}"; do
            for interlace in n i; do
                for filter in adaptive "${filters[@]}"; do
                    echo "$photo $format $interlace $filter"
                done
            done
        done
    done
}

out_dir="$corpus/skimage"
mkdir -p "$out_dir"
if [[ "$encode" == all ]]; then
    all_encodings >"$corpus/.encodings"
elif ((encode == 0)); then
    : >"$corpus/.encodings"  # shuf would read nothing, and the pipe fail
else
    # shuf draws from a byte stream seeded by --seed.
    all_encodings | shuf -n "$encode" --random-source=<(LC_ALL=C awk -v seed="$seed" \
        'BEGIN { srand(seed); for (i = 0; i < 200000; ++i) printf "%c", 1 + int(rand() * 255) }') \
        >"$corpus/.encodings"
fi

# encode_one PHOTO FORMAT INTERLACE FILTER: makes one file unless it exists.
# The adaptive encoding comes from ImageMagick (-quality 96: zlib level 9,
# adaptive filters for every colour type); the fixed filters re-filter it.
encode_one() {
    local photo=$1 format=$2 interlace=$3 filter=$4
    local stem="${photo%.*}-$format-$interlace"
    local out="$out_dir/$stem-$filter.png" base="$out_dir/$stem-adaptive.png"
    [[ -f "$out" || -f "$base.skip" ]] && return 0
    if [[ ! -f "$base" ]]; then
        local il_args=()
        [[ "$interlace" == i ]] && il_args=(-interlace PNG)
        # shellcheck disable=SC2046
        "$magick" "$photo_dir/$photo" $(format_arguments "$format") "${il_args[@]}" \
            -quality 96 "PNG:$base.tmp" 2>/dev/null || true
        local want have
        want="$(format_ihdr "$format") $([[ "$interlace" == i ]] && echo 1 || echo 0)"
        have=$(od -An -tu1 -j24 -N5 "$base.tmp" 2>/dev/null | awk '{print $1, $2, $5}')
        if [[ "$have" != "$want" ]]; then
            echo "fetch_corpora.sh: $photo does not take $format (IHDR depth, colour type," \
                "interlace: ${have:-none}, not $want); skipped" >&2
            rm -f "$base.tmp"
            touch "$base.skip"
            return 0
        fi
        mv "$base.tmp" "$base"
    fi
    [[ "$filter" == adaptive ]] && return 0
    local number
    case "$filter" in
        none) number=0 ;; sub) number=1 ;; up) number=2 ;; average) number=3 ;; paeth) number=4 ;;
    esac
    "$refilter" "$number" "$base" "$out.tmp"
    mv "$out.tmp" "$out"
}
export -f encode_one format_arguments format_ihdr
export magick refilter out_dir photo_dir

count=$(wc -l <"$corpus/.encodings")
todo=0
while read -r photo format interlace filter; do
    stem="$out_dir/${photo%.*}-$format-$interlace"
    [[ -f "$stem-$filter.png" || -f "$stem-adaptive.png.skip" ]] || todo=$((todo + 1))
done <"$corpus/.encodings"
if ((todo > 0)); then
    echo "fetch_corpora.sh: encoding $todo of $count photo variants on $jobs cores"
    # Sorted so that the fixed filters of one stem follow its adaptive encoding
    # in the same job, and no two jobs make the same adaptive file.
    awk '{print $1, $2, $3}' "$corpus/.encodings" | sort -u |
        while read -r photo format interlace; do
        grep -E "^$photo $format $interlace " "$corpus/.encodings" | awk '{print $4}' | tr '\n' ' '
        echo "|$photo $format $interlace"
    done | xargs -P "$jobs" -I{} bash -c '
        line="{}"; filters=${line%%|*}; set -- ${line#*|}
        for f in $filters; do encode_one "$1" "$2" "$3" "$f" || exit 1; done'
fi
rm -f "$out_dir"/*.tmp
echo "fetch_corpora.sh: corpus ready in $corpus" \
    "($(find "$corpus/debian" -type f -iname '*.png' | wc -l) package files," \
    "$(find "$out_dir" -name '*.png' | wc -l) photo encodings)"
