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
#   --damage N         also N damaged copies of each PngSuite file that is not
#                      broken already (tools/damage_png.cpp: one change each,
#                      every CRC correct), so that the two judge broken files too
#   --seed S           the seed of those copies (default 1)
# Fill corpus/ first with tools/fetch_corpora.sh (--encode 0 leaves out the
# photo encodings). pngcheck is installed by tools/install_deps.sh. PngSuite is
# found (or fetched) by tools/pngsuite.sh.
# Each disagreement is printed with its known reason (the table at the end of
# this script); one with no known reason is UNEXPLAINED.
# Exit status: 0 when every disagreement is explained, 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=compare_check.sh
tool=$repo/build/host/pngfilter
jobs=$(nproc 2>/dev/null || echo 2)
all_rows=0
damage=0
seed=1
inputs=()
while (($#)); do
    case "$1" in
        --pngfilter) tool=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --all-rows) all_rows=1; shift ;;
        --damage) damage=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        -h | --help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# shellcheck source=tools/pngsuite.sh
source "$repo/tools/pngsuite.sh"
suite=$(pngsuite_ensure) || suite=
if ((${#inputs[@]} == 0)); then
    [[ -z "$suite" ]] || inputs+=("$suite")
    for folder in "$repo"/corpus/*/; do
        [[ "$folder" == */pngsuite/ || "$folder" == */bin/ ]] || inputs+=("${folder%/}")
    done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ((damage > 0)); then
    [[ -n "$suite" ]] || { echo "$me: --damage needs PngSuite" >&2; exit 1; }
    g++ -std=c++20 -O2 -o "$work/damage_png" "$repo/tools/damage_png.cpp" -lz
    mkdir "$work/damaged-pngsuite"
    find "$suite" -maxdepth 1 -name '[!x]*.png' -print0 |
        xargs -0 -r -P "$jobs" -I{} "$work/damage_png" "$seed" "$damage" {} "$work/damaged-pngsuite"
    inputs+=("$work/damaged-pngsuite")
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

table=$work/table
for input in "${inputs[@]}"; do
    label=$(realpath --relative-base="$repo" "$input")
    [[ "$input" != "$work/damaged-pngsuite" ]] || label="PngSuite damaged ($damage a file, seed $seed)"
    find "$input" -type f -iname '*.png' -print0 | sort -z |
        xargs -0 -r -n 50 -P "$jobs" bash -c 'verdicts "$@"' verdicts "$tool" "$label"
done | sort -t $'\t' -k 2 >"$table"

# The known reasons for a disagreement, by the words of either verdict; a
# disagreement matching none is printed as UNEXPLAINED and fails the run.
awk -F '\t' -v all_rows="$all_rows" '
    function why(ours, theirs) {
        if (ours != "OK") {
            if (ours ~ /follow the end of the image data.s zlib stream/)
                return "pngcheck reads no image data past the IDAT chunk where the last row ends"
            if (ours ~ /end early|stream is incomplete|holds every row but stops/)
                return "pngcheck counts the rows it finds (\"N out of M\") without requiring all"
            if (ours ~ /inflate to more than/)
                return "pngcheck stops inflating after the last row; PNG allows no more data"
            if (ours ~ /Adler-32/)
                return "the checksum lies past the IDAT chunk of the last row, unread by pngcheck"
            if (ours ~ /colour type 7 does not exist/)
                return "pngcheck prints INVALID for colour type 7 but counts no error"
            if (ours ~ /followed by a zero byte/)
                return "pngcheck takes a text chunk without the zero byte after its keyword"
        } else {
            if (theirs ~ /invalid tIME year/)
                return "pngcheck refuses tIME years before 1995; PNG allows any year"
            if (theirs ~ /iCCP not allowed with sRGB/)
                return "PNG says a file should not carry both iCCP and sRGB; it does not forbid it"
            if (theirs ~ /invalid cHRM/)
                return "pngcheck wants plausible chromaticities; PNG sets them no range"
        }
        return ""
    }
    {
        ours_ok = $3 == "OK"; theirs_ok = $4 == "OK"
        f = $1; files[f]++
        reason = ""
        if (ours_ok != theirs_ok) {
            differ[f]++
            reason = why($3, $4)
            if (reason == "") { unexplained[f]++; total_unexplained++; reason = "UNEXPLAINED" }
            causes[reason]++
        }
        if (ours_ok != theirs_ok || all_rows) {
            printf "%s\n    pngfilter: %s\n    pngcheck:  %s\n", $2, $3, $4
            if (reason != "") printf "    why:       %s\n", reason
        }
    }
    END {
        printf "\n%-50s %7s %9s %11s\n", "folder", "files", "disagree", "unexplained"
        for (f in files) printf "%-50s %7d %9d %11d\n", f, files[f], differ[f], unexplained[f]
        if (length(causes) > 0) printf "\n%6s  %s\n", "files", "why they disagree"
        for (c in causes) printf "%6d  %s\n", causes[c], c
        exit total_unexplained > 0
    }' "$table"
