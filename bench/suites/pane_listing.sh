#!/usr/bin/env bash
# Opening a folder of 100,000 files: the window's pane (Details, sorted by name)
# against a bare QFileSystemModel in a plain QTreeView, the floor Qt sets;
# beside them `ls -l` and a listing model of our own that exists only here
# (bench_own_listing: getdents64 and statx on one worker thread). Also times
# re-filtering for a typed text and re-sorting by size and by date.
set -euo pipefail
: "${CORVEL_BENCH_BIN:?}" "${CORVEL_BENCH_CORPUS:?}"
source "$(dirname "$0")/../listing_corpus.sh"
export QT_QPA_PLATFORM=offscreen
bin="$CORVEL_BENCH_BIN/bench_pane_listing"
# Warm the page cache and Qt's first-use paths once for each.
"$bin" bare "$dir" "$COUNT" >/dev/null
"$bin" pane "$dir" "$COUNT" >/dev/null
out=$(mktemp)
echo "load before: $(uptime)"
for _ in $(seq "${PANE_LISTING_ROUNDS:-5}"); do
    echo "bare $("$bin" bare "$dir" "$COUNT")" >>"$out"
    echo "pane $("$bin" pane "$dir" "$COUNT")" >>"$out"
    echo "own $("$CORVEL_BENCH_BIN/bench_own_listing" "$dir" "$COUNT")" >>"$out"
    start=$(date +%s%N)
    ls -l "$dir" >/dev/null
    echo "ls list_ms=$(( ($(date +%s%N) - start) / 1000000 ))" >>"$out"
done
echo "load after: $(uptime)"
python3 - "$out" "$COUNT" <<'PY'
import statistics, sys
rows = {"bare": [], "pane": [], "own": [], "ls": []}
for line in open(sys.argv[1]):
    kind, *pairs = line.split()
    rows[kind].append({k: float(v) for k, v in (p.split("=") for p in pairs)})
def med(kind, key):
    return statistics.median(r[key] for r in rows[kind])
n = sys.argv[2]
bl, pl = med("bare", "list_ms") / 1000, med("pane", "list_ms") / 1000
print(f"pane_listing_{n} {pl:.2f} s  bare QFileSystemModel+QTreeView {bl:.2f} s  ratio {pl / bl:.2f}  (goal <= 1.22)")
ol, osl, ow = med("own", "list_ms") / 1000, med("own", "sorted_ms") / 1000, med("own", "worker_ms") / 1000
print(f"ls_l_{n} {med('ls', 'list_ms') / 1000:.2f} s")
print(f"own_model_{n} {ol:.2f} s  sorted by name {osl:.2f} s  worker {ow:.2f} s  "
      f"rss {med('own', 'rss_kb') / 1024:.1f} MB  growth {med('own', 'delta_kb') / 1024:.1f} MB  "
      f"(pane/own {pl / ol:.1f}, bare/own {bl / ol:.1f})")
br, pr = med("bare", "rss_kb") / 1024, med("pane", "rss_kb") / 1024
bd, pd = med("bare", "delta_kb") / 1024, med("pane", "delta_kb") / 1024
print(f"pane_rss {pr:.1f} MB  bare {br:.1f} MB  ratio {pr / br:.2f}  (goal <= 1.25)")
print(f"pane_rss_growth {pd:.1f} MB  bare {bd:.1f} MB  ratio {pd / max(bd, 0.1):.2f}  (memory taken by the listing itself)")
for key, label in (("filter_ms", "refilter"), ("size_ms", "resort_size"), ("date_ms", "resort_date"), ("date_cold_ms", "resort_date_first")):
    print(f"{label} {med('pane', key):.1f} ms  (goal < 150 ms)")
PY
rm -f "$out"
