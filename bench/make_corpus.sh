#!/usr/bin/env bash
# Builds the benchmark corpus into corpus/bench/ (gitignored), from real
# images in two Debian packages that are downloaded with apt-get download and
# unpacked with dpkg-deb -x, never installed:
#
#   python3-skimage   photographs of its data folder, upscaled by ImageMagick
#                     and re-encoded in the formats below
#   supertux-data     200 game sprites, as they are
#
#   bench/make_corpus.sh            build what is missing (a second run costs nothing)
#   bench/make_corpus.sh --force    build everything again
#   PNGBENCH_CORPUS=DIR             another folder
#
# One folder per class; each file's name says what it is:
#   photo-rgb8/       three photos, 4000 x 3000, 8-bit RGB, ImageMagick's filters
#   photo-rgba8/      one photo with a soft alpha mask, 4000 x 3000, 8-bit RGBA
#   photo-grey8/      one grey photo, 4000 x 3000
#   photo-palette8/   one photo quantized to 256 colours, 4000 x 3000
#   photo-rgb16/      one photo, 4000 x 3000, 16-bit RGB
#   adam7/            two photos, 4800 x 3200, Adam7 interlaced, 8-bit RGB and RGBA
#   stored/           2000 x 1500 RGB and RGBA, each with one fixed filter type for
#                     every row (None, Sub, Up, Average, Paeth) and deflate level 0
#                     (stored blocks, IDAT chunks of 32 KiB), written by
#                     tools/refilter_png.cpp because ImageMagick drops a fixed
#                     filter choice
#   sprites/          the first 200 sprites of supertux-data's images/creatures
#
# And classes as encoders write them (the second stage, made when its marker
# .complete-encoders is missing, so an older corpus only gains them):
#   photo-libpng/     two camera photos of lomiri-wallpapers-20.04 (JPEG),
#                     halved (3014 x 1696 and 2048 x 2048), written by
#                     ImageMagick, whose PNG writer is libpng with its own
#                     adaptive filter choice (-quality 95: level 9, filter 5)
#   photo-optipng/    the same files optimised by optipng -o2
#   photo-pngcrush/   the same files optimised by pngcrush (its default trials)
#   photo-zopfli/     the same files optimised by zopflipng (its own filter
#                     strategy choice, one iteration)
#   wallpaper/        five PNG wallpapers as their packages ship them:
#                     ukui-wallpapers (3640 x 2400 RGBA) and desktop-base
#                     (1920 x 1080 and 1920 x 1200 RGB)
#   clipart/          four large drawings of openclipart-png, as shipped
#   screenshot/       five large screenshots of gimp-help-en, as shipped
#   adam7-gamma/      the first photo, halved, Adam7 interlaced, with the
#                     gAMA chunk ImageMagick writes (the module maps such
#                     files through its gamma tables)
#   icons/            the first 150 16x16 and the first 150 22x22 icons of
#                     tango-icon-theme, as shipped (timed together)
#
# And the small-file classes (the third stage, marker .complete-sizes):
#   icons16/          the first 300 16x16 icons of oxygen-icon-theme, as shipped
#   midsize/          200 icons of oxygen-icon-theme of 64 to 256 pixels: the
#                     first 67 of 64x64 and of 128x128, 66 of 256x256, as shipped
#                     (each class timed together)
#
# And large wallpapers (the fourth stage, marker .complete-large):
#   plasma/           the eight largest PNG files of plasma-workspace-wallpapers,
#                     as shipped (3840 x 2160 and 5120 x 2880, RGB and RGBA)
#   adam7-plasma/     its two largest, resized to 4800 x 3200 and written as 8-bit
#                     RGB, Adam7 interlaced, by ImageMagick, without gAMA
#
# Upscaled photos are far smoother than a camera's; a light Gaussian grain
# (ImageMagick's +noise at attenuation 0.3) gives them a camera's compressed
# size again (about 15 bits a pixel for RGB). gAMA and the other ancillary
# chunks are left out, so that every decoder delivers the same samples.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${PNGBENCH_CORPUS:-$repo/corpus/bench}
force=0
while (($#)); do
    case "$1" in
        --force) force=1; shift ;;
        -h | --help) sed -n '2,30p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "make_corpus.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
if ((force)); then
    rm -rf "$corpus"
fi
if [[ -f "$corpus/.complete" && -f "$corpus/.complete-encoders" && -f "$corpus/.complete-sizes" &&
    -f "$corpus/.complete-large" ]]; then
    exit 0
fi
mkdir -p "$corpus"

me=make_corpus.sh
# shellcheck source=tools/debian_packages.sh
source "$repo/tools/debian_packages.sh"

# unpack NAME: NAME's package, unpacked into corpus/bench/.debs/NAME.
unpack() {
    local target="$corpus/.debs/$1"
    [[ -f "$target/.complete" ]] && return
    fetch_package "$1" "$target/root" || exit 1
    touch "$target/.complete"
}

plain="-strip -define png:exclude-chunks=all"
grain="-attenuate 0.3 +noise Gaussian"
# photo NAME SIZE: the upscaled, grained photo as ImageMagick arguments.
photo() {
    echo "$data/$1 -filter Lanczos -resize $2! $grain"
}
# A soft alpha mask: opaque in the middle, fading out towards the corners.
mask() {
    echo "( -size $1 radial-gradient:white-black -level 0,55% ) -alpha off \
-compose CopyOpacity -composite"
}
# encode OUT FORMAT ARGS...: runs ImageMagick into OUT (through a temporary
# name), written as FORMAT (PNG24, PNG32, PNG48 or PNG8).
encode() {
    local out=$1 format=$2
    shift 2
    mkdir -p "$(dirname "$out")"
    [[ -f "$out" ]] && return 0
    # shellcheck disable=SC2068  # the arguments are word lists on purpose
    "$magick" $@ "$format:$out.tmp.png"
    mv "$out.tmp.png" "$out"
    echo "make_corpus.sh: $(basename "$(dirname "$out")")/$(basename "$out")"
}

# Encodings run three at a time; together waits for them and fails when any did.
pids=()
together() {
    local pid failed=0
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    pids=()
    if ((failed)); then
        echo "make_corpus.sh: an encoding failed" >&2
        exit 1
    fi
}

need_imagemagick
if [[ ! -f "$corpus/.complete" ]]; then
    build_refilter "$corpus/.bin"

    unpack python3-skimage
    unpack supertux-data
    data="$corpus/.debs/python3-skimage/root/usr/lib/python3/dist-packages/skimage/data"
    sprites="$corpus/.debs/supertux-data/root/usr/share/games/supertux2/images/creatures"


    big=4000x3000
    encode "$corpus/photo-rgb8/astronaut.png" PNG24 "$(photo astronaut.png $big) $plain" &
    pids+=($!)
    encode "$corpus/photo-rgb8/coffee.png" PNG24 "$(photo coffee.png $big) $plain" &
    pids+=($!)
    encode "$corpus/photo-rgb8/motorcycle.png" PNG24 "$(photo motorcycle_left.png $big) $plain" &
    pids+=($!)
    together
    encode "$corpus/photo-rgba8/chelsea-masked.png" PNG32 \
        "$(photo chelsea.png $big) $(mask $big) $plain" &
    pids+=($!)
    encode "$corpus/photo-grey8/camera.png" PNG \
        "$(photo camera.png $big) -colorspace Gray $plain -define png:color-type=0 \
-define png:bit-depth=8" &
    pids+=($!)
    encode "$corpus/photo-palette8/chelsea-256.png" PNG8 \
        "$(photo chelsea.png $big) -colors 256 $plain -define png:color-type=3" &
    pids+=($!)
    together
    encode "$corpus/photo-rgb16/coffee-16.png" PNG48 "$(photo coffee.png $big) -depth 16 $plain" &
    pids+=($!)
    encode "$corpus/adam7/astronaut-rgb.png" PNG24 \
        "$(photo astronaut.png 4800x3200) -interlace PNG $plain" &
    pids+=($!)
    encode "$corpus/adam7/coffee-rgba.png" PNG32 \
        "$(photo coffee.png 4800x3200) $(mask 4800x3200) -interlace PNG $plain" &
    pids+=($!)
    together

    # The stored files: one source per pixel size, then one file per filter type.
    small=2000x1500
    encode "$corpus/.sources/rgb.png" PNG24 "$(photo motorcycle_left.png $small) $plain"
    encode "$corpus/.sources/rgba.png" PNG32 "$(photo astronaut.png $small) $(mask $small) $plain"
    mkdir -p "$corpus/stored"
    names=(none sub up average paeth)
    for kind in rgb rgba; do
        for type in 0 1 2 3 4; do
            out="$corpus/stored/$kind-${names[$type]}.png"
            if [[ ! -f "$out" ]]; then
                "$refilter" --level 0 --idat-bytes 32768 "$type" "$corpus/.sources/$kind.png" \
                    "$out.tmp" && mv "$out.tmp" "$out"
                echo "make_corpus.sh: stored/$(basename "$out")"
            fi
        done
    done

    # The sprites: the first 200 PNG files of images/creatures in path order,
    # named after their path.
    mkdir -p "$corpus/sprites"
    mapfile -t files < <(find "$sprites" -type f -name '*.png' | LC_ALL=C sort)
    for file in "${files[@]:0:200}"; do
        relative=${file#"$sprites"/}
        cp "$file" "$corpus/sprites/${relative//\//_}"
    done
    echo "make_corpus.sh: sprites: $(find "$corpus/sprites" -name '*.png' | wc -l) files"

    # Only the corpus stays: the unpacked packages and sources go.
    rm -rf "$corpus/.debs" "$corpus/.sources"
    touch "$corpus/.complete"
fi

# The second stage: files as encoders write them.
if [[ ! -f "$corpus/.complete-encoders" ]]; then
    for tool in optipng pngcrush zopflipng; do
        if ! command -v "$tool" >/dev/null; then
            package=$tool
            [[ $tool == zopflipng ]] && package=zopfli
            has_candidate "$package" || apt_update_once
            echo "$me: installing $package"
            "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
                apt-get install -y -qq --no-install-recommends "$package" >/dev/null
        fi
    done
    for package in lomiri-wallpapers-20.04 ukui-wallpapers desktop-base openclipart-png \
        gimp-help-en tango-icon-theme; do
        unpack "$package"
    done
    debs="$corpus/.debs"

    # The photos: halved, then each encoder's file made from libpng's.
    backgrounds="$debs/lomiri-wallpapers-20.04/root/usr/share/backgrounds"
    declare -A sources=([kleiber]=Kleiber_by_Lukas_Baubkus.jpg [sea]=Infinite-Sea_by_Aury88.jpg)
    for name in kleiber sea; do
        encode "$corpus/photo-libpng/$name.png" PNG24 \
            "$backgrounds/${sources[$name]} -resize 50% $plain -quality 95" &
        pids+=($!)
    done
    together
    optimise() {  # CLASS NAME COMMAND...: the encoder's file of photo NAME
        local out="$corpus/$1/$2.png" in="$corpus/photo-libpng/$2.png"
        shift 2
        [[ -f "$out" ]] && return 0
        mkdir -p "$(dirname "$out")"
        "$@" "$in" "$out.tmp.png" >/dev/null 2>&1
        mv "$out.tmp.png" "$out"
        echo "make_corpus.sh: $(basename "$(dirname "$out")")/$(basename "$out")"
    }
    for name in kleiber sea; do
        optimise photo-optipng "$name" sh -c 'optipng -quiet -o2 -out "$2" "$1"' - &
        pids+=($!)
        optimise photo-pngcrush "$name" pngcrush -q &
        pids+=($!)
        optimise photo-zopfli "$name" zopflipng -y --iterations=1 &
        pids+=($!)
    done
    together
    encode "$corpus/adam7-gamma/kleiber-gama.png" PNG24 \
        "$backgrounds/${sources[kleiber]} -resize 50% -interlace PNG -quality 95 \
-define png:exclude-chunk=bKGD,cHRM,EXIF,pHYs,tEXt,tIME,zTXt,date"

    # As shipped: copy FOLDER PATH...: each PATH (relative to the unpacked
    # packages) into FOLDER under its base name.
    copy() {
        local folder="$corpus/$1" path
        shift
        mkdir -p "$folder"
        for path in "$@"; do
            cp "$debs/$path" "$folder/$(basename "$path")"
        done
        echo "make_corpus.sh: $(basename "$folder"): $# files"
    }
    copy wallpaper ukui-wallpapers/root/usr/share/backgrounds/{goldfish,fluent-color,calla}.png \
        desktop-base/root/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png \
        desktop-base/root/usr/share/plymouth/themes/softwaves/plymouth_background_waves.png
    clip=openclipart-png/root/usr/share/openclipart/png
    copy clipart "$clip/office/telephone/mobile_phone_01.png" \
        "$clip/animals/mammals/big_cats/tiger_graig_ryan_smith_-_01.png" \
        "$clip/transportation/vehicles/shelby_cobra_car_bluepr_.png" \
        "$clip/geography/astronomy/jupiter_dan_gerhards_01.png"
    help=gimp-help-en/root/usr/share/gimp/2.0/help/en/images
    copy screenshot "$help/toolbox/new-slider-interaction.png" \
        "$help/using/"{single-window,multi-window,gimp-no-tool-dialogs,dock-anchor-dialog}.png

    # The icons: the first 150 of each size in path order, named after it.
    mkdir -p "$corpus/icons"
    for size in 16x16 22x22; do
        root="$debs/tango-icon-theme/root/usr/share/icons/Tango/$size"
        mapfile -t files < <(find "$root" -type f -name '*.png' | LC_ALL=C sort)
        for file in "${files[@]:0:150}"; do
            relative=${file#"$root"/}
            cp "$file" "$corpus/icons/$size-${relative//\//_}"
        done
    done
    echo "make_corpus.sh: icons: $(find "$corpus/icons" -name '*.png' | wc -l) files"

    rm -rf "$corpus/.debs"
    touch "$corpus/.complete-encoders"
fi

if [[ ! -f "$corpus/.complete-sizes" ]]; then
    unpack oxygen-icon-theme
    root="$corpus/.debs/oxygen-icon-theme/root/usr/share/icons/oxygen/base"
    # take FOLDER SIZE COUNT: the first COUNT icons of SIZE in path order,
    # named after their path.
    take() {
        local files file relative
        mkdir -p "$corpus/$1"
        mapfile -t files < <(find "$root/$2" -type f -name '*.png' | LC_ALL=C sort)
        for file in "${files[@]:0:$3}"; do
            relative=${file#"$root"/}
            cp "$file" "$corpus/$1/${relative//\//_}"
        done
    }
    take icons16 16x16 300
    take midsize 64x64 67
    take midsize 128x128 67
    take midsize 256x256 66
    for folder in icons16 midsize; do
        echo "make_corpus.sh: $folder: $(find "$corpus/$folder" -name '*.png' | wc -l) files"
    done
    rm -rf "$corpus/.debs"
    touch "$corpus/.complete-sizes"
fi

if [[ ! -f "$corpus/.complete-large" ]]; then
    unpack plasma-workspace-wallpapers
    root="$corpus/.debs/plasma-workspace-wallpapers/root/usr/share/wallpapers"
    mkdir -p "$corpus/plasma"
    # Largest first, ties in path order; named theme-folder-size.png.
    mapfile -t largest < <(find "$root" -type f -name '*.png' -printf '%s %P\n' |
        LC_ALL=C sort -k1,1nr -k2 | head -n 8 | cut -d' ' -f2-)
    for relative in "${largest[@]}"; do
        name=${relative//\/contents\//-}
        cp "$root/$relative" "$corpus/plasma/${name//\//-}"
    done
    echo "make_corpus.sh: plasma: ${#largest[@]} files"
    for relative in "${largest[@]:0:2}"; do
        # Patak/contents/images_dark/3840x2160.png: patak-dark.png
        theme=${relative%%/*}
        variant=$(basename "$(dirname "$relative")")
        variant=${variant#images}
        encode "$corpus/adam7-plasma/${theme,,}${variant//_/-}.png" PNG24 \
            "$root/$relative -alpha off -resize 4800x3200! -interlace PNG $plain" &
        pids+=($!)
    done
    together
    rm -rf "$corpus/.debs"
    touch "$corpus/.complete-large"
fi
du -sh "$corpus" | sed 's/^/make_corpus.sh: /'
