#!/usr/bin/env bash
# Compares `pngfilter check` with Debian's pngcheck file by file and prints
# every file where one calls it valid and the other does not, with both
# verdicts, then a count per corpus folder.
#
#   tools/compare_check.sh                 PngSuite and the corpora in corpus/
#   tools/compare_check.sh DIR|FILE...     those files (every *.png below a DIR)
#
# Options:
#   --pngfilter PATH   the command to compare (default build/host/pngfilter,
#                      built first when missing)
#   --jobs N           files checked at once (default: the number of cores)
#   --all-rows         every file, agreeing or not, instead of the disagreements
# Fill corpus/ first with tools/fetch_corpora.sh (--encode 0 leaves out the
# photo encodings). pngcheck is installed by tools/install_deps.sh. PngSuite is
# $PNGSUITE_DIR, else ../shared/pngsuite, else corpus/pngsuite.
# Exit status: 0 when they agree on every file, 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=compare_check.sh
tool=$repo/build/host/pngfilter
jobs=$(nproc 2>/dev/null || echo 2)
all_rows=0
inputs=()
while (($#)); do
    case "$1" in
        --pngfilter) tool=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --all-rows) all_rows=1; shift ;;
        -h | --help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "$me: unknown option $1 (try --help)" >&2; exit 2 ;;
        *) inputs+=("$1"); shift ;;
    esac
done

"$repo/tools/install_deps.sh"
if [[ ! -x "$tool" ]]; then
    echo "$me: building $tool" >&2
    cmake -S "$repo" -B "$repo/build" >/dev/null
    cmake --build "$repo/build" -j "$jobs" --target pngfilter_cli >/dev/null
fi
if ((${#inputs[@]} == 0)); then
    for suite in "${PNGSUITE_DIR:-}" "$repo/../shared/pngsuite" "$repo/corpus/pngsuite"; do
        if [[ -n "$suite" && -d "$suite" ]]; then
            inputs+=("$suite")
            break
        fi
    done
    for folder in "$repo"/corpus/*/; do
        [[ "$folder" == */pngsuite/ || "$folder" == */bin/ ]] || inputs+=("${folder%/}")
    done
fi

# One line per file: FOLDER <tab> FILE <tab> our verdict <tab> pngcheck's verdict, each
# "OK" or the message (pngcheck's first error line, without the file name).
verdicts() {
    local tool=$1 label=$2
    shift 2
    local file ours theirs
    for file in "$@"; do
        if ours=$("$tool" check -q "$file" 2>&1); then
            ours=OK
        else
            ours=${ours#"$file: "}
            ours=${ours:-failed without a message}
        fi
        if theirs=$(pngcheck -q "$file" 2>&1); then
            theirs=OK
        else
            theirs=$(grep -v '^ERROR: ' <<<"$theirs" | head -n 1)
            theirs=${theirs#"$file"}
            theirs=${theirs#:}
            theirs=${theirs#"${theirs%%[! ]*}"}
            theirs=${theirs:-ERROR}
        fi
        printf '%s\t%s\t%s\t%s\n' "$label" "$file" "${ours//$'\n'/ }" "${theirs//$'\n'/ }"
    done
}
export -f verdicts

table=$(mktemp)
trap 'rm -f "$table"' EXIT
for input in "${inputs[@]}"; do
    label=$(realpath --relative-base="$repo" "$input")
    find "$input" -type f -iname '*.png' -print0 | sort -z |
        xargs -0 -r -n 50 -P "$jobs" bash -c 'verdicts "$@"' verdicts "$tool" "$label"
done | sort -t $'\t' -k 2 >"$table"

awk -F '\t' -v all_rows="$all_rows" '
    {
        ours_ok = $3 == "OK"; theirs_ok = $4 == "OK"
        f = $1; files[f]++
        if (ours_ok != theirs_ok) { differ[f]++; total_differ++ }
        if (ours_ok != theirs_ok || all_rows) {
            printf "%s\n    pngfilter: %s\n    pngcheck:  %s\n", $2, $3, $4
        }
    }
    END {
        printf "\n%-50s %7s %9s\n", "folder", "files", "disagree"
        for (f in files) printf "%-50s %7d %9d\n", f, files[f], differ[f]
        exit total_differ > 0
    }' "$table"
