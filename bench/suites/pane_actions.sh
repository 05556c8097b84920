#!/usr/bin/env bash
# The user-interface time of each action on a folder of PANE_LISTING_COUNT
# (100,000) files in the program's window, shown on an X server of its own
# (bench_pane_actions): first sorts by date, size and kind, sorting by name
# again, typing, widening and clearing a filter, Select All with its status
# text. Prints the median of BENCH_REPS (5) runs of each, wall time and the
# user-interface thread's processor time, against the goal: under 150 ms up
# to 100,000 entries, under 1.5 s at 1,000,000.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
on_own_display "$0" "$@"
source "$(dirname "$0")/../listing_corpus.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
load_note
for _ in $(seq "$REPS"); do
    "$CORVEL_BENCH_BIN/bench_pane_actions" "$dir" "$COUNT" 2>/dev/null | tr ' ' '\n' >>"$out"
done
load_note
python3 - "$out" "$COUNT" <<'PY'
import statistics, sys
n = int(sys.argv[2])
goal = 150 if n <= 100000 else 1500
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    line = line.strip()
    if "=" not in line:
        continue
    key, value = line.split("=")
    (cpu if key.endswith("_cpu") else wall).setdefault(key.removesuffix("_cpu"), []).append(float(value))
print(f"{n:,} entries, goal < {goal} ms each")
for key, values in wall.items():
    w = statistics.median(values)
    c = statistics.median(cpu.get(key, [0]))
    runs = " ".join(f"{v:.0f}" for v in values)
    mark = "ok" if w < goal else "OVER"
    print(f"{key:18s} {w:8.1f} ms  (cpu {c:7.1f} ms; runs {runs})  {mark}")
PY
