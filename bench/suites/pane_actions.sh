#!/usr/bin/env bash
# The user-interface time of each action on a folder of 100,000 files in the
# program's window (bench_pane_actions): first sorts by date, size and kind,
# sorting by name again, typing, widening and clearing a filter, Select All
# with its status text. Prints the median of several runs of each, wall time
# and the user-interface thread's processor time.
set -euo pipefail
: "${CORVEL_BENCH_BIN:?}" "${CORVEL_BENCH_CORPUS:?}"
source "$(dirname "$0")/../listing_corpus.sh"
export QT_QPA_PLATFORM=offscreen
out=$(mktemp)
echo "load before: $(uptime)"
for _ in $(seq "${PANE_ACTIONS_ROUNDS:-3}"); do
    "$CORVEL_BENCH_BIN/bench_pane_actions" "$dir" "$COUNT" 2>/dev/null | tr ' ' '\n' >>"$out"
done
echo "load after: $(uptime)"
python3 - "$out" <<'PY'
import statistics, sys
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    line = line.strip()
    if "=" not in line:
        continue
    key, value = line.split("=")
    (cpu if key.endswith("_cpu") else wall).setdefault(key.removesuffix("_cpu"), []).append(float(value))
for key, values in wall.items():
    w = statistics.median(values)
    c = statistics.median(cpu.get(key, [0]))
    runs = " ".join(f"{v:.0f}" for v in values)
    mark = "ok" if w < 150 else "OVER"
    print(f"{key:18s} {w:7.1f} ms  (cpu {c:6.1f} ms; runs {runs})  goal < 150 ms: {mark}")
PY
rm -f "$out"
