#!/usr/bin/env bash
# Where the time of listing a folder of 100,000 files goes (bench_listing_stages):
# the model taking in the information thread's batches, the icon provider, the
# proxy and views taking in rows, the model's own sort and what follows it,
# the views' layout and painting, and each thread's processor time. Once for
# a bare QFileSystemModel in a QTreeView and once for the program's model
# under a file pane; medians of several runs.
set -euo pipefail
: "${CORVEL_BENCH_BIN:?}" "${CORVEL_BENCH_CORPUS:?}"
source "$(dirname "$0")/../listing_corpus.sh"
export QT_QPA_PLATFORM=offscreen
out=$(mktemp)
echo "load before: $(uptime)"
for _ in $(seq "${LISTING_STAGES_ROUNDS:-3}"); do
    for kind in bare pane; do
        echo "$kind $("$CORVEL_BENCH_BIN/bench_listing_stages" "$kind" "$dir" "$COUNT" 2>/dev/null)" >>"$out"
    done
done
echo "load after: $(uptime)"
python3 - "$out" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, *pairs = line.split()
    rows.setdefault(kind, []).append({k: float(v) for k, v in (p.split("=") for p in pairs)})
keys = ["total", "batches", "icons", "inserts", "model_sort", "relayout", "view", "other", "gatherer_cpu", "ui_cpu"]
print("stage (ms)      " + "".join(f"{k:>9s}" for k in rows))
for key in keys:
    print(f"{key:15s} " + "".join(f"{statistics.median(r[key] for r in rows[k]):9.0f}" for k in rows))
PY
rm -f "$out"
