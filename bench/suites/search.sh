#!/usr/bin/env bash
# The deep search on the folder_size tree (about 200,000 entries), from its
# root, for a needle that matches about 1,000 names, beside
#   find ROOT -name '.*' -prune -o -iname '*NEEDLE*' -print
# Both are timed the same way, as whole processes writing every match
# (bench/lib/timeit.py; warm cache, median of 5): that ratio is the one the
# goal (<= 1.0) is about. Also printed: the walk timed inside the program
# (start to done, and to the first batch), the first batch on screen in a
# window (goal < 100 ms), and add_results of 5,000 rows (goal < 50 ms).
#   SEARCH_NEEDLE (default "12.": 953 names of that tree)
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
source "$(dirname "$0")/../folder_size_corpus.sh"
export QT_QPA_PLATFORM=offscreen
needle=${SEARCH_NEEDLE:-12.}
BIN="$CORVEL_BENCH_BIN/bench_search"

find_cmd=(find "$tree" -name '.*' -prune -o -iname "*$needle*" -print)
ours_cmd=("$BIN" walk "$tree" "$needle")

# Warm the cache, and check that both find the same names.
find_count=$("${find_cmd[@]}" | wc -l)
ours_count=$("${ours_cmd[@]}" 2>/dev/null | wc -l)
echo "tree: $tree, needle \"$needle\": find lists $find_count, ours $ours_count"
if [ "$find_count" != "$ours_count" ]; then
    echo "the two disagree" >&2
    exit 1
fi

ours=$(for _ in $(seq "$REPS"); do timed "${ours_cmd[@]}"; done | medians)
tool=$(for _ in $(seq "$REPS"); do timed "${find_cmd[@]}"; done | medians)
side_by_side "search (whole process)" "$ours" "find" "$tool"

read -r walk first first_cpu matches < <("$BIN" inproc "$tree" "$needle" "$REPS" | tr ' ' '\n' | cut -d= -f2 | paste -sd' ')
read -r tool_wall _ <<<"$tool"
printf '%-28s ours %7.3f s (first batch %.3f s, processor time to it %.3f s, %s matches)  find (whole process) %7.3f s  ratio %s\n' \
    "search (inside the program)" "$walk" "$first" "$first_cpu" "$matches" "$tool_wall" "$(ratio "$walk" "$tool_wall")"

read -r first_ms all_ms < <("$BIN" screen "$tree" "$needle" "$REPS" 2>/dev/null | tr ' ' '\n' | cut -d= -f2 | paste -sd' ')
printf '%-28s first batch on screen %.1f ms (goal < 100 ms: %s), all listed %.1f ms\n' "search in a window" \
    "$first_ms" "$(awk -v a="$first_ms" 'BEGIN {print (a < 100 ? "ok" : "OVER")}')" "$all_ms"

read -r add_ms idle_ms cpu_ms rows < <("$BIN" add_results "$tree" "$REPS" 2>/dev/null | tr ' ' '\n' | cut -d= -f2 | paste -sd' ')
printf '%-28s %s rows: the call %.1f ms (goal < 50 ms: %s; its processor time %.1f ms), until the window is idle %.1f ms\n' \
    "add_results" "$rows" "$add_ms" "$(awk -v a="$add_ms" 'BEGIN {print (a < 50 ? "ok" : "OVER")}')" "$cpu_ms" "$idle_ms"
load_note
