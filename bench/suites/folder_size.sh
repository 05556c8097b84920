#!/usr/bin/env bash
# folder_size against `du -sb` on a tree of about 200,000 entries in 20,000
# folders (fixed seed; a few percent hidden names; some links to files and
# folders; sparse files, so the tree costs no disk). Warm cache, median of 5.
set -euo pipefail
source "$(dirname "$0")/../folder_size_corpus.sh"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Warm the cache once for both.
du -sb "$tree" >/dev/null
read -r ours bytes files folders < <("$CORVEL_BENCH_BIN/bench_folder_size" "$tree" 5)

times=()
for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    du -sb "$tree" >/dev/null
    end=$(date +%s%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
done
du_median=$(printf '%s\n' "${times[@]}" | median)

echo "tree: $files files, $folders folders, $bytes bytes"
awk -v o="$ours" -v d="$du_median" 'BEGIN {printf "folder_size %.2f s  du -sb %.2f s  ratio %.2f\n", o, d, o / d}'
