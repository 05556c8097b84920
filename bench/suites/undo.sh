#!/usr/bin/env bash
# Undo of a move of many files on one disk (bench_undo: the window's
# undo_last with its move entry) beside `mv` moving the same files back.
# Each run starts from the files freshly moved into "moved". Median of
# BENCH_REPS (5), the two taking turns.
#
# Both are timed both ways (bench/lib/timeit.py): as whole processes, and
# from a running program (ours from undo_last to its result, mv from the
# start of its own code to its exit, summed over the mv processes xargs
# starts). The earlier figures of this suite mixed the two (ours from a
# running program, mv with find and xargs as a whole process); they are
# printed first, marked "earlier way".
# Then the undo of a move of the tree of many small files (about 43,000
# entries, bench/lib/common.sh) on one disk: one folder renamed back, beside
# `mv` of that folder; the tree that came back is checked against its source.
#   UNDO_BENCH_FILES (default 10000)
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
FILES=${UNDO_BENCH_FILES:-10000}
ROOT="$CORVEL_BENCH_CORPUS/undo-stage"
cleanup() { rm -rf "$ROOT"; }
trap cleanup EXIT
load_note

# Fresh files in ROOT/moved, ROOT/former empty.
stage() {
    rm -rf "$ROOT"
    mkdir -p "$ROOT/moved" "$ROOT/former"
    python3 - "$ROOT/moved" "$FILES" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(folder, f"file{i:05d}.txt"), "wb") as f:
        f.write(b"x" * (i % 512))
PY
    sync
}

check_back() {
    local n
    n=$(find "$ROOT/former" -mindepth 1 -maxdepth 1 | wc -l)
    [ "$n" -eq "$FILES" ] || { echo "only $n of $FILES came back" >&2; return 1; }
}

ours() {
    stage
    local t
    t=$(timed "$CORVEL_BENCH_BIN/bench_undo" "$ROOT/moved" "$ROOT/former")
    check_back
    echo "$t"
}

theirs() {
    stage
    # One mv for all the files, as a person would type it (the list given
    # through xargs, since 10,000 names may not fit one command line).
    local t
    t=$(cd "$ROOT/moved" && timed --preload mv sh -c 'find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 mv -t ../former')
    check_back
    echo "$t"
}

# paired OURS THEIRS: one run of each not counted, then REPS runs taking
# turns, into ours_runs and mv_runs.
paired() {
    "$1" >/dev/null
    "$2" >/dev/null
    ours_runs=""
    mv_runs=""
    for _ in $(seq "$REPS"); do
        ours_runs+="$("$1")"$'\n'
        mv_runs+="$("$2")"$'\n'
    done
}
paired ours theirs
o=$(printf '%s' "$ours_runs" | medians)
m=$(printf '%s' "$mv_runs" | medians)
oi=$(cut -d' ' -f3 <<<"$o")
mw=$(cut -d' ' -f1 <<<"$m")
label="undo: move of $FILES files"
printf '%-26s earlier way:            ours %7.3f s (running) %-15s %7.3f s (whole)     ratio %s\n' \
    "$label" "$oi" "find|xargs mv" "$mw" "$(ratio "$oi" "$mw")"
two_ways "" "$o" "mv" "$m"

# The tree: one folder moved back.
CORPUS=$(small_files_corpus)
RECORD="$ROOT-tree.json"
trap 'cleanup; rm -f "$RECORD"' EXIT
stage_tree() {
    rm -rf "$ROOT"
    mkdir -p "$ROOT/moved" "$ROOT/former"
    cp -a "$CORPUS/tree" "$ROOT/moved/"
    sync
}
tree_back() {
    check_result "$RECORD" "$ROOT/former/tree" || { echo "the tree that came back differs from its source" >&2; return 1; }
}
ours_tree() {
    stage_tree
    local t
    t=$(timed "$CORVEL_BENCH_BIN/bench_undo" "$ROOT/moved" "$ROOT/former")
    tree_back
    echo "$t"
}
theirs_tree() {
    stage_tree
    local t
    t=$(timed --preload mv mv "$ROOT/moved/tree" "$ROOT/former/")
    tree_back
    echo "$t"
}
# Recorded once the tree has been read (staged) once: a corpus just made
# has never been read, and its first reading gives its entries new access
# times.
stage_tree
[ -e "$RECORD" ] || record_source "$CORPUS/tree" "$RECORD"
paired ours_tree theirs_tree
two_ways "undo: move of the tree" "$(printf '%s' "$ours_runs" | medians)" "mv" "$(printf '%s' "$mv_runs" | medians)"
