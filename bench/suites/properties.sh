#!/usr/bin/env bash
# The size count of a Properties window on the tree of the folder_size suite
# (about 200,000 entries) against `du -sb`, and whether the window paints
# before its count ends. Warm cache, median of 5.
set -euo pipefail
tree="$CORVEL_BENCH_CORPUS/folder_size/tree"
if [ ! -f "$CORVEL_BENCH_CORPUS/folder_size/.done" ]; then
    # The folder_size suite builds the tree (and runs its own timings).
    bash "$(dirname "$0")/folder_size.sh" >/dev/null
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

du -sb "$tree" >/dev/null
read -r ours paint_ms painted_first shown < <("$CORVEL_BENCH_BIN/bench_properties" "$tree" 5)

times=()
for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    du -sb "$tree" >/dev/null
    end=$(date +%s%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
done
du_median=$(printf '%s\n' "${times[@]}" | median)

echo "shown: $shown"
echo "first paint after $paint_ms ms, before the count ended every time: $painted_first"
awk -v o="$ours" -v d="$du_median" 'BEGIN {printf "properties count %.2f s  du -sb %.2f s  ratio %.2f\n", o, d, o / d}'
