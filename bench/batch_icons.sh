#!/usr/bin/env bash
# Many small files in one call against one call per file:
#
#   bench/batch_icons.sh [--count N] [--reps R] [--tool PATH] [--results FILE]
#
# Builds Release in build-bench-batch/ (unless --tool names a pngfilter),
# copies the PngSuite images (32 x 32, every colour type and bit depth; the
# deliberately broken x* files left out) round-robin into N icons (default
# 1000), and times, best of R runs (default 3):
#   info    N calls of `pngfilter info FILE` / one call `pngfilter info FILE...`
#   render  N calls of `pngfilter render FILE OUT.png` / one call
#           `pngfilter render -o DIR FILE...`
# each single call with --jobs 1 and with the default (the cores the process
# may use). Writes the table to bench/results/batch.md (or FILE).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=1000
reps=3
tool=""
results="$repo/bench/results/batch.md"
while (($#)); do
    case "$1" in
        --count) count=$2; shift 2 ;;
        --reps) reps=$2; shift 2 ;;
        --tool) tool=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        -h | --help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "batch_icons.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done

if [[ -z $tool ]]; then
    build="$repo/build-bench-batch"
    mkdir -p "$build"
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGFILTER_BUILD_TESTS=OFF \
        >"$build/build.log" 2>&1
    cmake --build "$build" -j --target pngfilter_cli pngfilter >>"$build/build.log" 2>&1
    tool="$build/host/pngfilter"
fi

suite=${PNGSUITE_DIR:-$repo/../shared/pngsuite}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find "$suite" -maxdepth 1 -name '[!x]*.png' | sort)
((${#sources[@]} > 0)) || { echo "batch_icons.sh: no PngSuite files in $suite" >&2; exit 1; }
mkdir -p "$work/icons" "$work/out"
icons=()
for ((i = 0; i < count; ++i)); do
    icon=$(printf '%s/icons/icon%04d.png' "$work" "$i")
    cp "${sources[i % ${#sources[@]}]}" "$icon"
    icons+=("$icon")
done

# Best wall time of R runs of a command, in seconds.
best() {
    local best_time=""
    for ((r = 0; r < reps; ++r)); do
        rm -rf "$work/out" && mkdir -p "$work/out"
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best_time=$(echo "$start $end $best_time" |
            awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
    done
    echo "$best_time"
}

separate_info() { for icon in "${icons[@]}"; do "$tool" info "$icon"; done; }
separate_render() {
    for icon in "${icons[@]}"; do "$tool" render "$icon" "$work/out/$(basename "$icon")"; done
}

cores=$(nproc)
info_separate=$(best separate_info)
info_one=$(best "$tool" info --jobs 1 "${icons[@]}")
info_all=$(best "$tool" info "${icons[@]}")
render_separate=$(best separate_render)
render_one=$(best "$tool" render --jobs 1 -o "$work/out" "${icons[@]}")
render_all=$(best "$tool" render -o "$work/out" "${icons[@]}")

row() {  # name, separate, one job, all jobs
    awk -v n="$1" -v s="$2" -v o="$3" -v a="$4" 'BEGIN {
        printf "| %s | %.3f | %.3f (%.1f×) | %.3f (%.1f×) |\n", n, s, o, s / o, a, s / a }'
}
{
    echo "# $count small icons: one call against $count calls"
    echo
    echo "\`bench/batch_icons.sh --count $count --reps $reps\`, $(date -u +%Y-%m-%d), best of $reps,"
    echo "wall seconds; the icons are PngSuite's 32 × 32 images round-robin; $cores cores"
    echo "usable by the process (the machine is shared, so figures vary between runs)."
    echo
    echo "| command | $count calls | one call, --jobs 1 | one call, default jobs |"
    echo "|---|---:|---:|---:|"
    row "info" "$info_separate" "$info_one" "$info_all"
    row "render to PNG" "$render_separate" "$render_one" "$render_all"
} >"$results"
cat "$results"
