#!/usr/bin/env bash
# The project's test command, for developers and CI alike.
#
#   tools/run_tests.sh          every stage below
#   tools/run_tests.sh --quick  stage 1 only
#
# Stages, each configured from scratch in its own folder under build-tests/:
#   1. debug     Debug build, warnings as errors; all tests.
#   2. asan      AddressSanitizer + UndefinedBehaviorSanitizer (leak checks
#                on); all tests.
#   3. m32       the 32-bit module-only build (-m32): the record layouts are
#                checked at compile time, then the smoke tests run.
#   4. valgrind  the module's unit tests from stage 1 under memcheck, bounded
#                to 15 minutes. PNGFILTER_VALGRIND_FILTER (a gtest
#                filter, default: every test) leaves out suites that grow slow;
#                tools/valgrind.supp holds the few suppressions, each explained.
#   5. fuzz      the libFuzzer targets for a bounded time (clang, ASan+UBSan),
#                then their replay programs built without sanitizers, over
#                the earlier findings in tests/crashers/.
#   6. tsan      separate instances on four threads, the gdk-pixbuf loader's
#                incremental loads (the decode on a worker), and the inflate service
#                working ahead on its workers (one, or one per large pass of
#                an interlaced image at once), the parallel inflater's span
#                workers (not in a forked child: ThreadSanitizer does not
#                support threads started after a fork), eight threads
#                decoding through the C interface at once, and Qt readers
#                on eight threads through the Qt plugin, under
#                ThreadSanitizer.
#
# First the conformance corpora are fetched into corpus/ (PngSuite when it is
# not beside the project, Debian packages and a seeded sample of re-encoded
# photos); the debug and asan stages run the conformance suite over that
# sample, tools/run_conformance.sh --all over all. PNGSUITE_DIR is set for
# every stage to the PngSuite found (tools/pngsuite.sh).
#
# A test skipped in any stage (ctest's "Skipped", gtest's "[  SKIPPED ]"), or
# fuzzing without the PngSuite seeds, fails the run: an input went missing.
#
# Configure and build output goes to build-tests/<stage>.log, the full ctest
# output to build-tests/<stage>.ctest.log; the console shows failures and the
# counts. The closing line counts the tests of every ctest run, plus one check
# for the valgrind run and one failure for each stage that did not build.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

quick=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        -h | --help)
            awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        *)
            echo "run_tests.sh: unknown option $arg (try --help)" >&2
            exit 2
            ;;
    esac
done

bash tools/install_deps.sh

# Real-world PNG files for the conformance tests: the Debian packages and a
# seeded sample of the photo encodings, cached in corpus/ (fetched once).
export PNGFILTER_CONFORMANCE_SAMPLE=${PNGFILTER_CONFORMANCE_SAMPLE:-25}
export PNGFILTER_CONFORMANCE_SEED=${PNGFILTER_CONFORMANCE_SEED:-1}
export PNGFILTER_CONFORMANCE_REQUIRE=1
bash tools/fetch_corpora.sh --encode "$PNGFILTER_CONFORMANCE_SAMPLE" --seed "$PNGFILTER_CONFORMANCE_SEED"
me=run_tests.sh
# shellcheck source=tools/pngsuite.sh
source tools/pngsuite.sh
PNGSUITE_DIR=$(pngsuite_find) || {
    echo "run_tests.sh: PngSuite is missing after tools/fetch_corpora.sh" >&2
    exit 1
}
export PNGSUITE_DIR

jobs=$(nproc 2>/dev/null || echo 2)
out=build-tests
mkdir -p "$out"
# The skip check at the end reads only this run's logs.
rm -f "$out"/*.ctest.log "$out"/valgrind.log "$out"/tsan.log "$out"/fuzz-*.console.log

# The whole unit test binary takes under a minute under memcheck; the limit
# keeps a suite that grows slow from stalling the run.
valgrind_filter=${PNGFILTER_VALGRIND_FILTER:-"*"}
valgrind_limit=900

total_passed=0
total_failed=0
summary=()

record() {  # stage name, outcome, seconds
    summary+=("$(printf '%-9s %-44s %5ss' "$1" "$2" "$3")")
}

show_log_tail() {
    echo "---- last lines of $1 ----"
    tail -n 60 "$1" || true
    echo "----"
}

# Adds the counts of ctest's "N% tests passed, F tests failed out of M" line
# in the given output file; returns non-zero when there is none.
count_ctest() {
    local line failed_n total_n
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) ||
        return 1
    failed_n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total_n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    ctest_passed=$((total_n - failed_n))
    ctest_failed=$failed_n
    total_passed=$((total_passed + ctest_passed))
    total_failed=$((total_failed + ctest_failed))
}

# build_and_test NAME CMAKE-ARGS...: configures fresh, builds, runs ctest.
build_and_test() {
    local name=$1 dir="$out/$1" log="$out/$1.log" ctest_log="$out/$1.ctest.log"
    shift
    local start=$SECONDS
    echo
    echo "==== stage $name: configure and build ===="
    rm -rf "$dir"
    if ! cmake -S . -B "$dir" "$@" >"$log" 2>&1; then
        echo "stage $name: configure FAILED"
        show_log_tail "$log"
        total_failed=$((total_failed + 1))
        record "$name" "configure FAILED (see $log)" $((SECONDS - start))
        return 1
    fi
    if ! cmake --build "$dir" --parallel "$jobs" >>"$log" 2>&1; then
        echo "stage $name: build FAILED"
        show_log_tail "$log"
        total_failed=$((total_failed + 1))
        record "$name" "build FAILED (see $log)" $((SECONDS - start))
        return 1
    fi
    local built=$SECONDS
    echo "stage $name: built in $((built - start))s; running tests"
    echo "==== stage $name: ctest ===="
    local rc
    # Every passing test's line stays in the log; the console gets the rest.
    set +e
    (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$jobs") 2>&1 |
        tee "$ctest_log" | grep -Ev '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' |
        grep -Ev '^ +Start +[0-9]+: '
    rc=${PIPESTATUS[0]}
    set -e
    ctest_passed=0
    ctest_failed=0
    if ! count_ctest "$ctest_log"; then
        echo "stage $name: ctest gave no count: it stopped before running the tests (see above)"
        total_failed=$((total_failed + 1))
        record "$name" "ctest FAILED: no test result" $((SECONDS - start))
        return 1
    fi
    if ((rc != 0 || ctest_failed != 0)); then
        record "$name" "FAILED: $ctest_passed passed, $ctest_failed failed" $((SECONDS - start))
        return 1
    fi
    record "$name" "ok: $ctest_passed passed (build $((built - start))s)" $((SECONDS - start))
    return 0
}

status=0
run_start=$SECONDS

build_and_test debug -DCMAKE_BUILD_TYPE=Debug -DPNGFILTER_WERROR=ON || status=1

if ((!quick)); then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DPNGFILTER_WERROR=ON \
        -DPNGFILTER_SANITIZE=address,undefined || status=1

    build_and_test m32 -DCMAKE_BUILD_TYPE=Debug -DPNGFILTER_WERROR=ON \
        -DPNGFILTER_MODULE_ONLY=ON \
        -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
        -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
        -DCMAKE_MODULE_LINKER_FLAGS=-m32 || status=1

    echo
    echo "==== stage valgrind: module_tests under memcheck ===="
    start=$SECONDS
    binary="$out/debug/tests/module_tests"
    vlog="$out/valgrind.log"
    if [[ ! -x "$binary" ]]; then
        echo "stage valgrind: $binary was not built"
        total_failed=$((total_failed + 1))
        record valgrind "FAILED: no module_tests binary" $((SECONDS - start))
        status=1
    else
        vrc=0
        timeout "$valgrind_limit" valgrind --error-exitcode=1 --leak-check=full \
            --errors-for-leak-kinds=definite,indirect --suppressions=tools/valgrind.supp \
            "$binary" --gtest_filter="$valgrind_filter" --gtest_brief=1 >"$vlog" 2>&1 || vrc=$?
        ran=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$vlog" | tail -n 1)
        if ((vrc == 0)); then
            grep -E '^\[  PASSED  \]|ERROR SUMMARY|definitely lost|indirectly lost' "$vlog" || true
            total_passed=$((total_passed + 1))
            record valgrind "ok: ${ran:-?} unit tests, no memcheck errors" $((SECONDS - start))
        else
            if ((vrc == 124)); then
                echo "stage valgrind: stopped after ${valgrind_limit}s"
            fi
            # The failing tests, the first memcheck report, and the totals.
            grep -E '^\[  FAILED  \]' "$vlog" | head -n 40 || true
            awk '/^==[0-9]+== [A-Z][a-z]/ && !/Memcheck|Copyright|Using Valgrind|Command:/ \
                 { n++ } n == 1 { print } n > 1 { exit }' "$vlog" | head -n 40 || true
            grep -E 'ERROR SUMMARY|definitely lost|indirectly lost' "$vlog" || true
            total_failed=$((total_failed + 1))
            record valgrind "FAILED (exit $vrc; see $vlog)" $((SECONDS - start))
            status=1
        fi
    fi
fi

# ---------------------------------------------------------------------------
# Hostile input: the fuzz targets for a bounded time (fuzz/run_fuzz.sh, clang
# with ASan + UBSan + libFuzzer), and separate instances on four threads
# under ThreadSanitizer. PNGFILTER_FUZZ_SECONDS (the module's target),
# PNGFILTER_SEQUENCE_FUZZ_SECONDS (its call sequences) and
# PNGFILTER_HOST_FUZZ_SECONDS (each host target) set the fuzzing times
# (default 40, 20 and 20).
if ((!quick)); then
    echo
    echo "==== stage fuzz: png_fuzzer, call_sequence_fuzzer, host_streams_fuzzer, png_check_fuzzer and c_interface_fuzzer ===="
    start=$SECONDS
    for fuzz_target in png_fuzzer call_sequence_fuzzer host_streams_fuzzer png_check_fuzzer \
        c_interface_fuzzer; do
        case $fuzz_target in
            png_fuzzer) fuzz_seconds=${PNGFILTER_FUZZ_SECONDS:-40} ;;
            call_sequence_fuzzer) fuzz_seconds=${PNGFILTER_SEQUENCE_FUZZ_SECONDS:-20} ;;
            *) fuzz_seconds=${PNGFILTER_HOST_FUZZ_SECONDS:-20} ;;
        esac
        if FUZZ_BUILD_DIR="$out/fuzz" FUZZ_TARGET=$fuzz_target \
            bash fuzz/run_fuzz.sh "$fuzz_seconds" 2>&1 | tee "$out/fuzz-$fuzz_target.console.log"
        then
            total_passed=$((total_passed + 1))
            record fuzz "ok: $fuzz_target ${fuzz_seconds}s, no finding" $((SECONDS - start))
        else
            total_failed=$((total_failed + 1))
            record fuzz "FAILED: $fuzz_target (see $out/fuzz/)" $((SECONDS - start))
            status=1
        fi
    done

    # The replay programs in a build without sanitizers (the coverage
    # callbacks then come from fuzz/coverage_stubs.cpp), over every finding.
    start=$SECONDS
    pdir="$out/fuzz-plain"
    plog="$out/fuzz-plain.log"
    rm -rf "$pdir"
    replays=(png_fuzzer call_sequence_fuzzer host_streams_fuzzer png_check_fuzzer c_interface_fuzzer)
    if (CC=clang-14 CXX=clang++-14 cmake -S . -B "$pdir" -DCMAKE_BUILD_TYPE=Release \
        -DPNGFILTER_BUILD_FUZZ=ON -DPNGFILTER_BUILD_TESTS=OFF -DPNGFILTER_WERROR=ON &&
        cmake --build "$pdir" --parallel "$jobs" --target "${replays[@]/%/_replay}" &&
        for target in "${replays[@]}"; do
            if [[ -d tests/crashers/$target ]]; then
                "$pdir/fuzz/${target}_replay" "tests/crashers/$target" || exit 1
            fi
        done) >"$plog" 2>&1; then
        total_passed=$((total_passed + 1))
        record fuzz "ok: replay programs without sanitizers" $((SECONDS - start))
    else
        show_log_tail "$plog"
        total_failed=$((total_failed + 1))
        record fuzz "FAILED: replay programs without sanitizers (see $plog)" $((SECONDS - start))
        status=1
    fi

    echo
    echo "==== stage tsan: four instances on four threads; inflating ahead; the C interface and Qt readers on eight ===="
    start=$SECONDS
    tdir="$out/tsan"
    tlog="$out/tsan.log"
    rm -rf "$tdir"
    if cmake -S . -B "$tdir" -DCMAKE_BUILD_TYPE=Debug -DPNGFILTER_WERROR=ON \
        -DPNGFILTER_SANITIZE=thread >"$tlog" 2>&1 &&
        cmake --build "$tdir" --parallel "$jobs" --target module_tests host_tests \
            gdkpixbuf_loader_tests c_interface_tests qt_plugin_tests >>"$tlog" 2>&1 &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$tdir/tests/module_tests" --gtest_filter='ParallelInstances.*' >>"$tlog" 2>&1 &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$tdir/tests/host/host_tests" \
            --gtest_filter='WorkAhead.*:ParallelInflate.*-ParallelInflate.RealImageData*:ParallelInflate.Images*:ParallelInflate.AForkedChild*' \
            >>"$tlog" 2>&1 &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$tdir/tests/gdkpixbuf/gdkpixbuf_loader_tests" \
            --gtest_filter='LoaderModule.*-LoaderModule.PngSuiteAndItsDamagedCopies' \
            >>"$tlog" 2>&1 &&
        PNGFILTER_MODULE="$tdir/src/libpngfilter.so" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$tdir/tests/c_interface/c_interface_tests" --gtest_filter='Threads.*' >>"$tlog" 2>&1 &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$tdir/tests/qt/qt_plugin_tests" --gtest_filter='ReaderThreads.*' >>"$tlog" 2>&1; then
        grep -E '^\[  PASSED  \]' "$tlog" || true
        total_passed=$((total_passed + 1))
        record tsan "ok: no race" $((SECONDS - start))
    else
        show_log_tail "$tlog"
        total_failed=$((total_failed + 1))
        record tsan "FAILED (see $tlog)" $((SECONDS - start))
        status=1
    fi
fi

# Anything skipped for a missing input fails the run, so that a lost corpus
# cannot hide behind passing counts.
skipped=$( (grep -hE '^\s*[0-9]+ - .* \(Skipped\)$' "$out"/*.ctest.log || true
    grep -hE '^\[  SKIPPED \] [A-Za-z]' "$out"/valgrind.log "$out"/tsan.log || true
    grep -hE 'seeds only' "$out"/fuzz-*.console.log || true) 2>/dev/null | sort -u)
if [[ -n "$skipped" ]]; then
    echo
    echo "==== skipped: a test or input was left out ===="
    echo "$skipped" | head -n 40
    total_failed=$((total_failed + 1))
    record skipped "FAILED: $(wc -l <<<"$skipped") skipped (see above)" 0
    status=1
fi

echo
echo "==== summary ($((SECONDS - run_start))s in all) ===="
for line in "${summary[@]}"; do
    echo "$line"
done
if ((status != 0 && total_failed == 0)); then
    total_failed=1  # a failure that no count caught
fi
echo "${total_passed} passed, ${total_failed} failed"
exit "$status"
