#!/usr/bin/env bash
# The move job as the window runs it (bench_jobs move) beside `mv`, both
# timed as whole processes: the tree of many small files and one large file,
# moved on the same disk (a rename) and across disks (to /dev/shm, tmpfs: a
# copy, then the source's removal). Each run moves a fresh copy of the
# source, made before the clock starts. Median of BENCH_REPS (5), the tools
# taking turns.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
CORPUS=$(small_files_corpus)
STAGE="$CORVEL_BENCH_CORPUS/move-stage"
SAME="$CORVEL_BENCH_CORPUS/move-out"
SHM=/dev/shm/corvel-bench-move
cleanup() { rm -rf "$STAGE" "$SAME" "$SHM"; }
trap cleanup EXIT
load_note

# one TOOL SOURCE DEST_ROOT -> "wall cpu"
one() {
    local tool=$1 src=$2 out=$3 name
    name=$(basename "$src")
    rm -rf "$STAGE" "$out"; mkdir -p "$STAGE" "$out"
    cp -a "$src" "$STAGE/"
    sync
    case $tool in
        mv) timed mv "$STAGE/$name" "$out/" ;;
        ours) timed "$JOBS" move "$STAGE/$name" "$out" ;;
    esac
    [ ! -e "$STAGE/$name" ] || { echo "the source was not moved" >&2; return 1; }
}

run_case() {
    local label=$1 src=$2 out=$3
    local ours_runs="" mv_runs=""
    one ours "$src" "$out" >/dev/null
    one mv "$src" "$out" >/dev/null
    for _ in $(seq "$REPS"); do
        ours_runs+="$(one ours "$src" "$out")"$'\n'
        mv_runs+="$(one mv "$src" "$out")"$'\n'
    done
    side_by_side "$label" "$(printf '%s' "$ours_runs" | medians)" "mv" "$(printf '%s' "$mv_runs" | medians)"
    rm -rf "$out"
}

run_case "move_tree same-disk" "$CORPUS/tree" "$SAME"
run_case "move_tree across disks" "$CORPUS/tree" "$SHM"
run_case "move_file across disks" "$CORPUS/single/large.bin" "$SHM"
