#!/usr/bin/env bash
# The move job as the window runs it (bench_jobs move) beside `mv`: the tree
# of many small files (about 43,000 entries) and one large file, moved on the
# same disk (a rename) and across disks (to /dev/shm, tmpfs: a copy, then the
# source's removal). Each run moves a fresh copy of the source, made before
# the clock starts. Median of BENCH_REPS (5), the tools taking turns.
#
# Every side is timed both ways (bench/lib/timeit.py): as whole processes,
# and from a running program (ours from the window's call to its result, mv
# from the start of its own code to its exit). The goal for the tree on one
# disk (<= 2.0x mv) is judged from a running program, where a user's move
# starts: as whole processes the figure is mostly the start of a Qt program
# against that of mv.
#
# After every timed run the moved item is checked against the source it
# was made from: contents, permission bits, owner, and modification and
# access times.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
CORPUS=$(small_files_corpus)
STAGE="$CORVEL_BENCH_CORPUS/move-stage"
SAME="$CORVEL_BENCH_CORPUS/move-out"
SHM=/dev/shm/corvel-bench-move
RECORDS=$(mktemp -d)
cleanup() { rm -rf "$STAGE" "$SAME" "$SHM" "$RECORDS"; }
trap cleanup EXIT
load_note

# one TOOL SOURCE DEST_ROOT [RECORD] -> "wall cpu inside"
one() {
    local tool=$1 src=$2 out=$3 record=${4:-} name times
    name=$(basename "$src")
    rm -rf "$STAGE" "$out"; mkdir -p "$STAGE" "$out"
    cp -a "$src" "$STAGE/"
    sync
    case $tool in
        mv) times=$(timed --preload mv mv "$STAGE/$name" "$out/") ;;
        ours) times=$(timed "$JOBS" move "$STAGE/$name" "$out") ;;
    esac
    [ ! -e "$STAGE/$name" ] || { echo "$tool: the source was not moved" >&2; return 1; }
    if [ -n "$record" ]; then
        check_result "$record" "$out/$name" || { echo "$tool: the moved item differs from its source" >&2; return 1; }
    fi
    echo "$times"
}

run_case() {
    local label=$1 src=$2 out=$3 goal=${4:-}
    local record ours_runs="" mv_runs=""
    record="$RECORDS/$(basename "$src").json"
    one ours "$src" "$out" >/dev/null
    one mv "$src" "$out" >/dev/null
    [ -e "$record" ] || record_source "$src" "$record"
    for _ in $(seq "$REPS"); do
        ours_runs+="$(one ours "$src" "$out" "$record")"$'\n'
        mv_runs+="$(one mv "$src" "$out" "$record")"$'\n'
    done
    two_ways "$label" "$(printf '%s' "$ours_runs" | medians)" "mv" "$(printf '%s' "$mv_runs" | medians)" "$goal"
    rm -rf "$out"
}

run_case "move_tree same-disk" "$CORPUS/tree" "$SAME" "running 2.0"
run_case "move_tree across disks" "$CORPUS/tree" "$SHM"
run_case "move_file across disks" "$CORPUS/single/large.bin" "$SHM"
echo "every moved item above was checked against its source (contents, modes, owner, times)"
