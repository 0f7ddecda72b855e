#!/usr/bin/env bash
# Runs the conformance tests over the corpora and prints the table of results.
#
#   tools/run_conformance.sh          PngSuite and the generated cases in full,
#                                     a seeded sample of each Debian corpus
#   tools/run_conformance.sh --all    every file of every corpus
#
# Options:
#   --sample N     files per Debian corpus (default 25; ignored with --all)
#   --seed S       seed of the sample and of the read portions (default 1)
#   --jobs N       processes at once (default: the number of cores)
#   --build DIR    build folder (default build-conformance); configured and
#                  built here, Debug with warnings as errors unless
#                  --release is given (RelWithDebInfo: the same checks,
#                  faster module and reference code)
#   --asan         with AddressSanitizer and UndefinedBehaviorSanitizer (a build
#                  folder of its own: DIR/asan)
#   --no-fetch     use the corpus folder as it is
# PNGFILTER_CONFORMANCE_CORPUS names another corpus folder (default corpus/).
#
# The corpora are fetched first (tools/fetch_corpora.sh: the Debian packages,
# and the photo encodings the run needs). The closing line reads
# "N passed, M failed" over the corpora's files.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

all=0
sample=25
seed=1
jobs=$(nproc 2>/dev/null || echo 2)
build=build-conformance
build_type=Debug
fetch=1
sanitize=()
while (($#)); do
    case "$1" in
        --all) all=1; shift ;;
        --sample) sample=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --release) build_type=RelWithDebInfo; shift ;;
        --asan) sanitize=(-DPNGFILTER_SANITIZE=address,undefined); shift ;;
        --no-fetch) fetch=0; shift ;;
        -h | --help) sed -n '2,25p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run_conformance.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done

start=$SECONDS
if ((fetch)); then
    bash tools/install_deps.sh
    if ((all)); then
        bash tools/fetch_corpora.sh
    else
        bash tools/fetch_corpora.sh --encode "$sample" --seed "$seed"
    fi
fi
fetched=$SECONDS

if ((${#sanitize[@]})); then
    build="$build/asan"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
mkdir -p "$build"
log="$build/conformance-build.log"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DPNGFILTER_WERROR=ON \
    "${sanitize[@]}" &&
    cmake --build "$build" --parallel "$jobs" --target pngfilter conformance_tests; } \
    >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "run_conformance.sh: the build failed (see $log)"
    echo "0 passed, 1 failed"
    exit 1
fi
built=$SECONDS
binary="$build/tests/conformance/conformance_tests"

export PNGFILTER_CONFORMANCE_SEED=$seed
export PNGFILTER_CONFORMANCE_REQUIRE=1
if ((all)); then
    export PNGFILTER_CONFORMANCE_SAMPLE=all
else
    export PNGFILTER_CONFORMANCE_SAMPLE=$sample
fi
results="$build/conformance-results"
rm -rf "$results"
mkdir -p "$results"
export PNGFILTER_CONFORMANCE_REPORT="$results/table.tsv"

# The corpora in shards, so that one large corpus keeps every core busy.
corpora=(pngsuite generated tuxpaint-data supertux-data frozen-bubble-data gimp-data skimage)
shards=$jobs
tasks=()
for corpus in "${corpora[@]}"; do
    for ((k = 0; k < shards; ++k)); do
        tasks+=("$corpus $k")
    done
done
tasks+=("extras 0")  # the chunk reader's own tests and the discarded save points
echo "run_conformance.sh: ${#corpora[@]} corpora in ${#tasks[@]} processes, $jobs at a time"
export binary results shards
printf '%s\n' "${tasks[@]}" | xargs -P "$jobs" -L 1 bash -c '
    corpus=$0 k=$1
    out="$results/$corpus.$k.log"
    if [[ "$corpus" == extras ]]; then
        set -- --gtest_filter="ChunkReader.*:DiscardedSavePoint.*"
    else
        set -- --corpus="$corpus" --shard="$k/$shards"
    fi
    if "$binary" "$@" --gtest_brief=1 >"$out" 2>&1; then
        :
    else
        echo "FAILED" >>"$out"
    fi'
ran=$SECONDS

failed_logs=$(grep -l '^FAILED$' "$results"/*.log || true)
for log_file in $failed_logs; do
    echo "---- $log_file ----"
    grep -v '^FAILED$' "$log_file" | tail -n 60
done

echo
echo "| Corpus | Files | Identical | Refused as specified | Mismatched |"
echo "|---|---:|---:|---:|---:|"
awk -F'\t' -v corpora="${corpora[*]}" '
    { files[$1] += $2; avail[$1] += $3; same[$1] += $4; refused[$1] += $5; bad[$1] += $6;
      tall[$1] += $7; copy[$1] += $8; hand[$1] += $9 }
    END {
        n = split(corpora, order, " ")
        for (i = 1; i <= n; ++i) {
            c = order[i]
            if (!(c in files)) continue
            label = c
            if (c == "pngsuite") label = "PngSuite"
            if (c == "generated") label = "generated cases"
            if (c == "skimage") label = "python3-skimage photos, re-encoded"
            count = files[c] ""
            if (files[c] < avail[c]) count = files[c] " of " avail[c]
            printf "| %s | %s | %d | %d | %d |\n", label, count, same[c], refused[c], bad[c]
            total_files += files[c]; total_same += same[c]; total_refused += refused[c]
            total_bad += bad[c]; total_tall += tall[c]; total_copy += copy[c]
            total_hand += hand[c]
        }
        printf "| all | %d | %d | %d | %d |\n", total_files, total_same, total_refused, total_bad
        printf "\n%d files taller than 256 rows; rows of %d files ", total_tall, total_copy
        printf "expected from a rewritten copy, of %d by hand.\n", total_hand
        printf "%d passed, %d failed\n", total_same + total_refused, total_bad
    }' "$PNGFILTER_CONFORMANCE_REPORT" >"$results/table.md"
head -n -1 "$results/table.md"
echo
echo "run_conformance.sh: fetch $((fetched - start))s, build $((built - fetched))s," \
    "tests $((ran - built))s"
missing=$(for corpus in "${corpora[@]}"; do
    grep -q "^$corpus	" "$PNGFILTER_CONFORMANCE_REPORT" || echo "$corpus"
done)
extra_failed=0
if [[ -n "$missing" ]]; then
    echo "run_conformance.sh: no result for: $missing"
    extra_failed=1
fi
if [[ -n "$failed_logs" && $(tail -n 1 "$results/table.md" | awk '{print $3}') == 0 ]]; then
    extra_failed=1  # a process failed without a mismatched file (a crash, a test of the reader)
fi
line=$(tail -n 1 "$results/table.md")
passed=${line%% passed*}
failed=${line#*passed, }
failed=${failed%% failed*}
echo "$passed passed, $((failed + extra_failed)) failed"
[[ -z "$failed_logs" && "$failed" == 0 && $extra_failed == 0 ]]
