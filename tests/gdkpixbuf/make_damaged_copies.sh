#!/usr/bin/env bash
# Writes damaged copies of every PngSuite file into OUTDIR with
# tools/damage_png (one change each: a byte, a cut, a chunk dropped, swapped
# or written twice; CRCs kept correct), the same copies every run.
#
#     make_damaged_copies.sh DAMAGE_PNG PNGSUITE OUTDIR   (PNGSUITE_DIR, when set, wins)
set -euo pipefail
damage=$1 suite=${PNGSUITE_DIR:-$2} out=$3
rm -rf "$out"
mkdir -p "$out"
shopt -s nullglob
files=("$suite"/*.png)
if ((${#files[@]} == 0)); then
    echo "make_damaged_copies.sh: no PngSuite files in '$suite'" >&2
    exit 1
fi
for file in "${files[@]}"; do
    # Files that are not whole chunks (some x*.png) cannot be damaged further.
    "$damage" 22 4 "$file" "$out" 2>/dev/null || true
done
echo "$(find "$out" -name '*.png' | wc -l) damaged copies in $out"
