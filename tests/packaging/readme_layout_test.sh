#!/usr/bin/env bash
# The README's layout table names every folder of the source tree that holds
# files (those git tracks, or all but build and corpus folders outside git),
# and no folder that is gone.
#
#   readme_layout_test.sh SOURCE
set -euo pipefail

source=$1
cd "$source"
# Folders that hold files of their own must be named; folders that only
# hold folders (include/) may be.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files)
else
    files=$(find . -type f ! -path './.git/*' ! -path './build*' ! -path './corpus/*' | sed 's:^\./::')
fi
required=$(grep / <<<"$files" | sed 's:/[^/]*$::' | sort -u)
folders=$(awk -F/ '{ p = $1; print p; for (i = 2; i <= NF; i++) { p = p "/" $i; print p } }' \
    <<<"$required" | sort -u)
# `FOLDER/` in the first column of the Layout section's table.
named=$(awk '/^## Layout/ { f = 1; next } /^## / { f = 0 } f && /^\| `/ { print }' README.md |
    sed -nE 's/^\| `([^`]+)\/` \|.*/\1/p' | sort -u)

status=0
for folder in $required; do
    # Sub-folders of tests/crashers/ are named after the fuzz targets.
    [[ $folder == tests/crashers/* ]] && continue
    grep -qx -- "$folder" <<<"$named" || {
        echo "readme_layout_test: the folder $folder/ is missing in the README's layout table" >&2
        status=1
    }
done
for folder in $named; do
    grep -qx -- "$folder" <<<"$folders" || {
        echo "readme_layout_test: the README's layout table names $folder/, which is not in the tree" >&2
        status=1
    }
done
((status == 0)) && echo "readme_layout_test: $(wc -l <<<"$named") folders, each in the table"
exit "$status"
