#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs the
# module's target for a bounded time. Fails on any crash, leak, timeout,
# out-of-memory or sanitizer report, and on a property the target checks.
#
#   fuzz/run_fuzz.sh [SECONDS]      default 60
#
# Environment:
#   FUZZ_BUILD_DIR   build folder (default build-fuzz)
#   FUZZ_TARGET      png_fuzzer (default), call_sequence_fuzzer,
#                    host_streams_fuzzer, png_check_fuzzer or c_interface_fuzzer
#   FUZZ_REAL_SEEDS  real-world seeds from corpus/ (default 200; 0: none)
#   FUZZ_FORK        run this many fuzzing processes at once (default 1)
#   FUZZ_EXTRA       further libFuzzer options
#
# The corpus grows in $FUZZ_BUILD_DIR/corpus-<target> and is kept between
# runs; seeds come from png_seed_generator, a sample of the conformance
# corpora in corpus/ when it exists, and PngSuite (PNGSUITE_DIR,
# ../shared/pngsuite or corpus/pngsuite, fetched when it is in none of them:
# tools/pngsuite.sh). Findings are written to
# $FUZZ_BUILD_DIR/artifacts/. Reproduce one with
#   $FUZZ_BUILD_DIR/fuzz/${FUZZ_TARGET}_replay FILE
# and keep it as a regression test (tests/crashers/).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
target=${FUZZ_TARGET:-png_fuzzer}
fork=${FUZZ_FORK:-1}
jobs=$(nproc 2>/dev/null || echo 2)

log="$build/configure-and-build.log"
mkdir -p "$build"
echo "run_fuzz.sh: building $target in $build"
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPNGFILTER_BUILD_FUZZ=ON -DPNGFILTER_BUILD_TESTS=OFF \
    -DPNGFILTER_SANITIZE=address,undefined \
    -DPNGFILTER_CHECKED_BLOCKS=ON -DPNGFILTER_WERROR=ON &&
    cmake --build "$build" --parallel "$jobs" \
        --target "$target" "${target}_replay" png_seed_generator; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "run_fuzz.sh: build FAILED (see $log)"
    exit 1
fi
if [[ ! -x "$build/fuzz/$target" ]]; then
    echo "run_fuzz.sh: $target was not built (see $log)"
    exit 1
fi

# Inputs this target failed on before (crashes and inputs slower than the
# time limit) must pass first, each within the limit.
crashers=(tests/crashers/"$target"/*)
if [[ -e "${crashers[0]}" ]]; then
    echo "run_fuzz.sh: running ${#crashers[@]} earlier finding(s) of $target"
    crash_log="$build/$target-crashers.log"
    if ! "$build/fuzz/$target" -timeout=1 "${crashers[@]}" >"$crash_log" 2>&1; then
        grep -E 'ERROR|SUMMARY|fuzz:|runtime error|Running:|timeout' "$crash_log" | head -n 20
        echo "run_fuzz.sh: FAILED: an earlier finding fails again (see $crash_log)"
        exit 1
    fi
fi

seeds="$build/seeds"
corpus="$build/corpus-$target"
artifacts="$build/artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/fuzz/png_seed_generator" "$seeds"
me=run_fuzz.sh
# shellcheck source=tools/pngsuite.sh
source tools/pngsuite.sh
if pngsuite=$(pngsuite_ensure); then
    cp "$pngsuite"/*.png "$seeds"/
else
    echo "run_fuzz.sh: no PngSuite (see above); seeds only"
fi
# Real-world files: a fixed sample of the conformance corpora below 100 KB,
# when tools/fetch_corpora.sh has filled corpus/.
real=${FUZZ_REAL_SEEDS:-200}
if [[ -d corpus ]] && ((real > 0)); then
    find corpus -name '*.png' -size -100k -print0 | sort -z |
        shuf -z -n "$real" --random-source=<(yes) |
        while IFS= read -r -d '' file; do
            cp "$file" "$seeds/real-$(cksum <"$file" | cut -d' ' -f1).png"
        done
    echo "run_fuzz.sh: $(find "$seeds" -name 'real-*' | wc -l) real-world seeds from corpus/"
fi
# The call-sequence target reads a host script behind the file: every seed
# gets a plain open-to-close sequence, one of misuse and one of faults.
if [[ $target == call_sequence_fuzzer ]]; then
    scripts=(
        '\000\001\003\004\003\005\003\007\010'
        '\001\002\004\000\020\001\003\020\003\010\011\012\007\002\007\000\016\001\003\023'
        '\014\000\015\001\003\004\006\003\005\003\021\007\014'
    )
    for file in "$seeds"/*; do
        for i in "${!scripts[@]}"; do
            { cat "$file"; printf '%b' "${scripts[$i]}"; } >"$file.script$i"
        done
        rm "$file"
    done
fi
inputs=("$corpus" "$seeds")

options=(
    -max_total_time="$seconds"
    -timeout=1
    -rss_limit_mb=2048
    -dict=fuzz/png.dict
    -artifact_prefix="$artifacts/"
    -print_final_stats=1
)
if ((fork > 1)); then
    options+=(-fork="$fork" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
# shellcheck disable=SC2206
options+=(${FUZZ_EXTRA:-})

run_log="$build/$target.log"
echo "run_fuzz.sh: fuzzing $target for ${seconds}s (log: $run_log)"
before=$(find "$artifacts" -type f | wc -l)
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/$target" "${options[@]}" "${inputs[@]}" >"$run_log" 2>&1 || status=$?
after=$(find "$artifacts" -type f | wc -l)

grep -E '^#[0-9]+ +(INITED|DONE)|^stat::|cov: [0-9]+ ft: [0-9]+' "$run_log" | tail -n 6 || true
if ((status != 0 || after != before)); then
    grep -E 'ERROR|SUMMARY|fuzz:|runtime error|Test unit written' "$run_log" | head -n 20 || true
    echo "run_fuzz.sh: FAILED: $target exit status $status," \
        "$((after - before)) new finding(s) in $artifacts"
    exit 1
fi
echo "run_fuzz.sh: $target ran ${seconds}s without a finding"
