#!/usr/bin/env bash
# Runs the benchmark end to end, in one command:
#
#   bench/run_bench.sh [pngbench options...]
#
#   1. installs with apt-get what is missing (compiler, CMake, the libraries
#      measured: libpng, libspng, stb, LodePNG, ISA-L, libdeflate; GNU time);
#   2. builds Release in build-bench/ (the module, the host library, pngbench);
#   3. builds the corpus into corpus/bench/ when it is absent (bench/make_corpus.sh);
#   4. runs bench/pngbench on it, prints the table, and writes
#      bench/results/latest.md and bench/results/latest.json; then again
#      on one processor only (--cpu 2, as taskset -c 2 would), into
#      latest-one-core.md and latest-one-core.json, so that every class has
#      a figure with the module's second thread and one without a core for it;
#   5. measures the peak memory of one decode of each Adam7 photo and the
#      RGBA photo with /usr/bin/time -v, the module (zlib, ISA-L, the automatic
#      choice) and libpng keeping one row at a time, against the harness
#      decoding nothing, and adds it to bench/results/latest.md.
#
# Options go to pngbench (--reps N, --filter REGEX, --decoders A,B, --max-seconds S,
# --cpu N; see bench/pngbench.cpp); besides:
#   --no-memory      skip step 5
#   --no-one-core    skip the second run of step 4
#   --results DIR    write latest.md and latest.json there instead
#   PNGBENCH_CORPUS=DIR  the corpus folder (as for bench/make_corpus.sh)
#
# Ratios are only comparable within one run: the machine is shared, so run
# this on a quiet machine and compare contenders, not runs.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
corpus=${PNGBENCH_CORPUS:-$repo/corpus/bench}
results="$repo/bench/results"
memory=1
one_core=1
pass=()
while (($#)); do
    case "$1" in
        --no-memory) memory=0; shift ;;
        --no-one-core) one_core=0; shift ;;
        --results) results=$2; shift 2 ;;
        -h | --help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) pass+=("$1"); shift ;;
    esac
done

# 1. Packages.
packages=(cmake g++ make pkg-config zlib1g-dev libpng-dev libspng-dev libstb-dev liblodepng-dev
    libisal-dev libdeflate-dev time)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
    if ((EUID == 0)); then as_root=(); else as_root=(sudo); fi
    echo "run_bench.sh: installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# 2. Release build.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGFILTER_BUILD_BENCH=ON \
    -DPNGFILTER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target pngbench -j "$(nproc)" >/dev/null
bench="$build/bench/pngbench"

# 3. Corpus.
bash "$repo/bench/make_corpus.sh"

# 4. The table.
versions() {
    dpkg-query -W -f='${Package} ${Version}, ' libpng16-16 libspng0 libstb0 liblodepng0 \
        libisal2 libdeflate0 zlib1g 2>/dev/null | sed 's/, $//'
}
mkdir -p "$results"
"$bench" --corpus "$corpus" --env "Debian packages=$(versions)" \
    --env "load average=$(cut -d' ' -f1-3 /proc/loadavg)" \
    --write-md "$results/latest.md" --write-json "$results/latest.json" "${pass[@]}"
if ((one_core)); then
    "$bench" --corpus "$corpus" --env "Debian packages=$(versions)" \
        --env "load average=$(cut -d' ' -f1-3 /proc/loadavg)" --cpu 2 \
        --write-md "$results/latest-one-core.md" --write-json "$results/latest-one-core.json" \
        "${pass[@]}"
fi

# 5. Peak memory of the Adam7 photos.
if ((memory)); then
    peak_kib() {  # the maximum resident set of one pngbench run, in KiB
        /usr/bin/time -v "$bench" --no-check --reps 0 "$@" 2>&1 >/dev/null |
            sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
    }
    contenders=(module)
    if "$bench" --contenders | grep -qx 'module+isal'; then
        contenders+=(module+isal module+auto)
    fi
    contenders+=(libpng)
    {
        echo
        echo "## Peak memory"
        echo
        echo "Maximum resident set of one decode (/usr/bin/time -v) beyond the harness decoding"
        echo "nothing (--decoders none), which holds the file in memory all the same; the module"
        echo "and libpng keep one row at a time (--sink rows), libpng the whole image of an"
        echo "interlaced file all the same; $(nproc) processors usable."
        echo
        echo "| file | baseline MiB | contender | peak MiB | beyond baseline MiB |"
        echo "|---|---:|---|---:|---:|"
        for file in "$corpus"/adam7/*.png "$corpus"/photo-rgba8/*.png; do
            base=$(peak_kib --decoders none "$file")
            for contender in "${contenders[@]}"; do
                peak=$(peak_kib --decoders "$contender" --sink rows "$file")
                awk -v f="$(basename "$(dirname "$file")")/$(basename "$file")" -v b="$base" -v p="$peak" -v c="$contender" \
                    'BEGIN { printf "| %s | %.1f | %s | %.1f | %.1f |\n",
                             f, b / 1024, c, p / 1024, (p - b) / 1024 }'
            done
        done
    } | tee -a "$results/latest.md"
fi
