#!/usr/bin/env bash
# The size count of a Properties window on the tree of the folder_size suite
# (about 200,000 entries) against `du -sb`, and whether the window paints
# before its count ends. Warm cache, median of 5 turns of each.
set -euo pipefail
tree="$CORVEL_BENCH_CORPUS/folder_size/tree"
if [ ! -f "$CORVEL_BENCH_CORPUS/folder_size/.done" ]; then
    # The folder_size suite builds the tree (and runs its own timings).
    bash "$(dirname "$0")/folder_size.sh" >/dev/null
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

du -sb "$tree" >/dev/null
# Turn about, so that the other work of a shared machine weighs on both alike.
ours_times=()
paint_times=()
painted_first=yes
du_times=()
for _ in 1 2 3 4 5; do
    read -r ours paint_ms first shown < <("$CORVEL_BENCH_BIN/bench_properties" "$tree" 1)
    ours_times+=("$ours")
    paint_times+=("$paint_ms")
    [ "$first" = yes ] || painted_first=no
    start=$(date +%s%N)
    du -sb "$tree" >/dev/null
    end=$(date +%s%N)
    du_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
done
ours=$(printf '%s\n' "${ours_times[@]}" | median)
paint_ms=$(printf '%s\n' "${paint_times[@]}" | median)
du_median=$(printf '%s\n' "${du_times[@]}" | median)

echo "shown: $shown"
echo "first paint after $paint_ms ms, before the count ended every time: $painted_first"
awk -v o="$ours" -v d="$du_median" 'BEGIN {printf "properties count %.2f s  du -sb %.2f s  ratio %.2f\n", o, d, o / d}'
