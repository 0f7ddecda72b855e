#!/usr/bin/env bash
# The speed-up by cores: runs bench/pngbench on the classes given with 1, 2,
# 4 and 8 processors (as taskset -c would; counts beyond what this process
# may use are left out and said so), each run writing its report, then one
# table of all of them (bench/cores_table.py).
#
#   bench/cores_bench.sh OUT_DIR [pngbench options...]
#
# Needs the Release build of bench/run_bench.sh (build-bench/) and the corpus.
# Example, the large classes with the contenders of the README's table:
#   bench/cores_bench.sh /tmp/cores --filter '^(plasma|adam7-plasma|photo-rgb8)' \
#       --decoders module+isal,module+auto,module+parallel,isal,libpng,spng,stb_image
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench="$repo/build-bench/bench/pngbench"
[[ -x "$bench" ]] || { echo "cores_bench.sh: build it first (bench/run_bench.sh)" >&2; exit 2; }
(($# >= 1)) || { sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
out=$1
shift
mkdir -p "$out"

# The processors this process may use, in order.
mapfile -t usable < <(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
runs=()
for cores in 1 2 4 8; do
    if ((cores > ${#usable[@]})); then
        echo "cores_bench.sh: $cores processors asked for, ${#usable[@]} usable: left out" >&2
        continue
    fi
    list=$(IFS=,; echo "${usable[*]:0:cores}")
    echo "cores_bench.sh: $cores processors ($list)" >&2
    taskset -c "$list" "$bench" --env "load average=$(cut -d' ' -f1-3 /proc/loadavg)" \
        --env "processors=$list" --write-md "$out/cores-$cores.md" \
        --write-json "$out/cores-$cores.json" "$@" >/dev/null
    runs+=("$out/cores-$cores.json")
done
/usr/bin/python3 "$repo/bench/cores_table.py" "${runs[@]}" | tee "$out/cores.md"
