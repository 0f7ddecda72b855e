# shellcheck shell=bash disable=SC2154  # me and repo come from the sourcing script
# Sourced by the scripts that need PngSuite (tools/fetch_corpora.sh,
# tools/run_tests.sh, fuzz/run_fuzz.sh): where it is, and fetching it when it
# is nowhere. A folder holds PngSuite when every file listed in
# tools/pngsuite.sha256 is there with that SHA-256 sum. The places, in order:
#   PNGSUITE_DIR            a folder the user names
#   ../shared/pngsuite      beside the project (the team's machines)
#   CORPUS/pngsuite         fetched: CORPUS is PNGFILTER_CONFORMANCE_CORPUS,
#                           by default corpus/
# The fetched copy comes from Debian's libspng source package, whose original
# tarball carries PngSuite in tests/images/.
# The sourcing script sets `me` (its name, for messages) and `repo`.

pngsuite_sums="$repo/tools/pngsuite.sha256"
pngsuite_fetched="${PNGFILTER_CONFORMANCE_CORPUS:-$repo/corpus}/pngsuite"

pngsuite_holds() {  # DIR
    [[ -d "$1" ]] && (cd "$1" && sha256sum --check --quiet --status "$pngsuite_sums" 2>/dev/null)
}

# Prints the first place that holds PngSuite; returns non-zero when none does.
pngsuite_find() {
    local dir
    for dir in "${PNGSUITE_DIR:-}" "$repo/../shared/pngsuite" "$pngsuite_fetched"; do
        if [[ -n "$dir" ]] && pngsuite_holds "$dir"; then
            (cd "$dir" && pwd)
            return 0
        fi
    done
    return 1
}

# Prints where PngSuite is, fetching it into CORPUS/pngsuite first when no
# place holds it.
pngsuite_ensure() {
    pngsuite_find && return 0
    if [[ -n "${PNGSUITE_DIR:-}" ]]; then
        echo "$me: PNGSUITE_DIR=$PNGSUITE_DIR does not hold PngSuite (files missing or" \
            "different from tools/pngsuite.sha256); fetching it" >&2
    fi
    local work="$pngsuite_fetched.fetch"
    # shellcheck source=tools/debian_packages.sh
    declare -F fetch_source_package >/dev/null || source "$repo/tools/debian_packages.sh"
    rm -rf "$work"
    fetch_source_package libspng "$work/source" "$work/apt" >&2 || return 1
    local tarball
    tarball=$(find "$work/source" -maxdepth 1 -name 'libspng_*.orig.tar.*' | head -n 1)
    if [[ -z "$tarball" ]]; then
        echo "$me: the libspng source package has no original tarball (see $work/source)" >&2
        return 1
    fi
    mkdir -p "$work/unpacked"
    tar -xf "$tarball" -C "$work/unpacked" --wildcards '*/tests/images/*'
    local images
    images=$(find "$work/unpacked" -type d -path '*/tests/images' | head -n 1)
    [[ -f "$images/PngSuite.LICENSE" ]] && mv "$images/PngSuite.LICENSE" "$images/LICENSE"
    if ! (cd "$images" && sha256sum --check --quiet "$pngsuite_sums") >&2; then
        echo "$me: the PngSuite files of $(basename "$tarball") differ from" \
            "tools/pngsuite.sha256 (listed above); not used" >&2
        return 1
    fi
    rm -rf "$pngsuite_fetched"
    mkdir -p "$pngsuite_fetched"
    awk '{ print $2 }' "$pngsuite_sums" | (cd "$images" && xargs cp -t "$pngsuite_fetched")
    rm -rf "$work"
    echo "$me: PngSuite: $(wc -l <"$pngsuite_sums") files from $(basename "$tarball")" \
        "in $pngsuite_fetched" >&2
    (cd "$pngsuite_fetched" && pwd)
}
