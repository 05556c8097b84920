#!/usr/bin/env bash
# The listing benchmark: opening a folder of PANE_LISTING_COUNT (100,000)
# small files in a shown window, on an X server of its own, until the
# listing is complete (every entry with its size and date), beside `ls -l`.
#
# Both are timed the same way, as whole processes from their start
# (bench_pane_listing ends when the listing is complete); that is what the
# goal (<= 2.0x `ls -l`) uses. The program's own figures from the making of
# its window are printed too: what a user of a running program waits for.
# Also the longest time the window did not answer while it listed (goal
# < 100 ms: what the window worked in it, and how long it waited for a
# processor that other programs held; the longest turns of its event loop
# and what they handled go to the error stream), its memory, and Qt's QFileSystemModel in a plain QTreeView,
# the shared model the program listed with before (left out above 200,000
# entries unless PANE_LISTING_BARE=1: it takes minutes there). Median of
# BENCH_REPS (5) rounds, the tools taking turns, warm cache.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
on_own_display "$0" "$@"
source "$(dirname "$0")/../listing_corpus.sh"
bin="$CORVEL_BENCH_BIN/bench_pane_listing"
bare=${PANE_LISTING_BARE:-}
if [ -z "$bare" ]; then
    bare=$([ "$COUNT" -le 200000 ] && echo 1 || echo 0)
fi
kinds=(pane ls)
[ "$bare" = 1 ] && kinds+=(bare)

# Warm the page cache and the first-use paths once for each.
ls -l "$dir" >/dev/null
"$bin" pane "$dir" "$COUNT" 2>/dev/null
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
load_note
for _ in $(seq "$REPS"); do
    for kind in "${kinds[@]}"; do
        if [ "$kind" = ls ]; then
            echo "ls $(timed ls -l "$dir")" >>"$out"
        else
            times=$(timed "$bin" "$kind" "$dir" "$COUNT" 2>"$err")
            echo "$kind $times $(grep -E '^names_ms=' "$err" | tail -1)" >>"$out"
            grep -v '^names_ms=' "$err" >&2 || true
        fi
    done
done
load_note
python3 - "$out" "$COUNT" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    # (timed also gives the time from a running program, "-" for ls.)
    kind, wall, cpu, *pairs = line.split()
    d = {"wall": float(wall), "cpu": float(cpu)}
    d.update({k: float(v) for k, v in (p.split("=") for p in pairs if "=" in p)})
    rows.setdefault(kind, []).append(d)
def med(kind, key):
    return statistics.median(r[key] for r in rows[kind])
n = int(sys.argv[2])
ls_w, ls_c = med("ls", "wall"), med("ls", "cpu")
print(f"ls -l {n:,} entries: {ls_w:.2f} s (cpu {ls_c:.2f} s)  runs {' '.join('%.2f' % r['wall'] for r in rows['ls'])}")
for kind, label in (("pane", "program"), ("bare", "QFileSystemModel+QTreeView")):
    if kind not in rows:
        continue
    w, c = med(kind, "wall"), med(kind, "cpu")
    runs = " ".join("%.2f" % r["wall"] for r in rows[kind])
    print(f"{label}: whole process {w:.2f} s (cpu {c:.2f} s)  runs {runs}")
    print(f"  in the window: names {med(kind, 'names_ms') / 1000:.2f} s, complete {med(kind, 'list_ms') / 1000:.2f} s; "
          f"memory {med(kind, 'rss_kb') / 1024:.0f} MB (listing {med(kind, 'delta_kb') / 1024:.0f} MB)")
    print(f"  longest stall {med(kind, 'stall_ms'):.0f} ms, of which the window worked {med(kind, 'stall_cpu_ms'):.0f} ms"
          f" and waited for a processor {med(kind, 'stall_wait_ms'):.0f} ms"
          + ("  (goal < 100 ms)" if kind == "pane" else ""))
    goal = "  (goal <= 2.0)" if kind == "pane" else ""
    print(f"  ratio to ls -l, whole processes: wall {w / ls_w:.2f}{goal}  cpu {c / ls_c:.2f}")
if "bare" in rows:
    print(f"program / QFileSystemModel, whole processes: wall {med('pane', 'wall') / med('bare', 'wall'):.2f}  "
          f"memory {med('pane', 'rss_kb') / med('bare', 'rss_kb'):.2f}")
PY
