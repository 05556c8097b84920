#!/usr/bin/env bash
# The program's folder model and a pane's proxy alone, in a Details table
# shown on an X server of its own (bench_listing_model), listing a folder of
# PANE_LISTING_COUNT (100,000) files with its details read on one thread
# and on two, beside `ls -l` in the same rounds: whether the second thread
# helps, and where the names and the details stand against the disk's own
# speed. In-process times (from the making of the model); ls as a whole
# process. Median of BENCH_REPS (5).
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
on_own_display "$0" "$@"
source "$(dirname "$0")/../listing_corpus.sh"
bin="$CORVEL_BENCH_BIN/bench_listing_model"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" "$dir" "$COUNT" 2 list >/dev/null
load_note
for _ in $(seq "$REPS"); do
    for threads in 1 2; do
        echo "threads$threads $("$bin" "$dir" "$COUNT" "$threads" list)" >>"$out"
    done
    echo "ls $(timed ls -l "$dir")" >>"$out"
done
load_note
python3 - "$out" "$COUNT" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, *rest = line.split()
    if kind == "ls":
        rows.setdefault(kind, []).append({"wall": float(rest[0]), "cpu": float(rest[1])})
    else:
        rows.setdefault(kind, []).append({k: float(v) for k, v in (p.split("=") for p in rest)})
med = lambda kind, key: statistics.median(r[key] for r in rows[kind])
ls = med("ls", "wall")
print(f"ls -l {int(sys.argv[2]):,} entries: {ls:.2f} s")
for threads in (1, 2):
    k = f"threads{threads}"
    print(f"details on {threads} thread(s): names {med(k, 'names_ms') / 1000:.2f} s, complete {med(k, 'list_ms') / 1000:.2f} s "
          f"({med(k, 'list_ms') / 1000 / ls:.2f}x ls -l), longest stall {med(k, 'stall_ms'):.0f} ms "
          f"(worked {med(k, 'stall_cpu_ms'):.0f} ms), memory {med(k, 'rss_kb') / 1024:.0f} MB")
PY
