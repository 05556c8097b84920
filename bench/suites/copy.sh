#!/usr/bin/env bash
# The copy job as the window runs it (bench_jobs: a QApplication, the
# window's own call, progress reports on the user-interface thread, the
# progress window free to show) beside `cp -a`: the tree of many small files
# and one large file, each to the same disk and to tmpfs (/dev/shm). Warm
# cache, median of BENCH_REPS (5), the tools taking turns.
#
# Every side is timed both ways (bench/lib/timeit.py): as whole processes,
# and from a running program (ours from the window's call to its result,
# cp from the start of its own code to its exit). The goal for the large
# file (<= 1.0x cp) is judged from a running program, where a user's copy
# starts. Also the same job on its worker thread alone (bench_jobs
# --engine), which gives what the progress reports cost.
#
# After every timed run the copy is checked against its source: contents,
# permission bits, owner, and modification and access times.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
CORPUS=$(small_files_corpus)
SAME="$CORVEL_BENCH_CORPUS/copy-out"
SHM=/dev/shm/corvel-bench-copy
RECORDS=$(mktemp -d)
cleanup() { rm -rf "$SAME" "$SHM" "$RECORDS"; }
trap cleanup EXIT

entries=$(find "$CORPUS/tree" | wc -l)
bytes=$(du -sb "$CORPUS/tree" | cut -f1)
echo "tree: $entries entries, $((bytes / 1048576)) MB; single file: $(($(stat -c %s "$CORPUS/single/large.bin") / 1048576)) MB"
load_note

# one TOOL SOURCE DEST_ROOT [RECORD] -> "wall cpu inside"; the copy is
# checked against RECORD when given.
one() {
    local tool=$1 src=$2 out=$3 record=${4:-} times
    rm -rf "$out"; mkdir -p "$out"; sync
    case $tool in
        cp) times=$(timed --preload cp cp -a "$src" "$out/") ;;
        ours) times=$(timed "$JOBS" copy "$src" "$out") ;;
        engine) times=$(timed "$JOBS" --engine copy "$src" "$out") ;;
    esac
    if [ -n "$record" ]; then
        check_result "$record" "$out/$(basename "$src")" || { echo "$tool: the copy differs from its source" >&2; return 1; }
    fi
    echo "$times"
}

run_case() {
    local label=$1 src=$2 out=$3 goal=${4:-} with_engine=${5:-}
    local tools=(ours cp)
    [ -n "$with_engine" ] && tools+=(engine)
    local record
    record="$RECORDS/$(basename "$src").json"
    declare -A runs=()
    for t in "${tools[@]}"; do one "$t" "$src" "$out" >/dev/null; done  # warm up
    # Taken after the warm-up, which has read the source once.
    [ -e "$record" ] || record_source "$src" "$record"
    for _ in $(seq "$REPS"); do
        for t in "${tools[@]}"; do runs[$t]+="$(one "$t" "$src" "$out" "$record")"$'\n'; done
    done
    local ours cp
    ours=$(printf '%s' "${runs[ours]}" | medians)
    cp=$(printf '%s' "${runs[cp]}" | medians)
    two_ways "$label" "$ours" "cp -a" "$cp" "$goal"
    if [ -n "$with_engine" ]; then
        local engine
        engine=$(printf '%s' "${runs[engine]}" | medians)
        side_by_side "  (reports: window/engine)" "$ours" "engine alone" "$engine"
    fi
    rm -rf "$out"
}

run_case "copy_tree same-disk" "$CORPUS/tree" "$SAME" "" engine
run_case "copy_tree tmpfs" "$CORPUS/tree" "$SHM"
run_case "copy_file same-disk" "$CORPUS/single/large.bin" "$SAME" "running 1.0"
run_case "copy_file tmpfs" "$CORPUS/single/large.bin" "$SHM" "running 1.0"
echo "every copy above was checked against its source (contents, modes, owner, times)"
