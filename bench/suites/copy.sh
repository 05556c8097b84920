#!/usr/bin/env bash
# The copy job as the window runs it (bench_jobs: a QApplication, the
# window's own call, progress reports on the user-interface thread, the
# progress window free to show) beside `cp -a`, both timed as whole
# processes: the tree of many small files and one large file, each to the
# same disk and to tmpfs (/dev/shm). Warm cache, median of BENCH_REPS (5),
# the tools taking turns. Also the same job on its worker thread alone
# (bench_jobs --engine), which gives what the progress reports cost.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
CORPUS=$(small_files_corpus)
SAME="$CORVEL_BENCH_CORPUS/copy-out"
SHM=/dev/shm/corvel-bench-copy
cleanup() { rm -rf "$SAME" "$SHM"; }
trap cleanup EXIT

entries=$(find "$CORPUS/tree" | wc -l)
bytes=$(du -sb "$CORPUS/tree" | cut -f1)
echo "tree: $entries entries, $((bytes / 1048576)) MB; single file: $(($(stat -c %s "$CORPUS/single/large.bin") / 1048576)) MB"
load_note

# one TOOL SOURCE DEST_ROOT -> "wall cpu"
one() {
    local tool=$1 src=$2 out=$3
    rm -rf "$out"; mkdir -p "$out"; sync
    case $tool in
        cp) timed cp -a "$src" "$out/" ;;
        ours) timed "$JOBS" copy "$src" "$out" ;;
        engine) timed "$JOBS" --engine copy "$src" "$out" ;;
    esac
}

run_case() {
    local label=$1 src=$2 out=$3 with_engine=${4:-}
    local tools=(ours cp)
    [ -n "$with_engine" ] && tools+=(engine)
    declare -A runs=()
    for t in "${tools[@]}"; do one "$t" "$src" "$out" >/dev/null; done  # warm up
    for _ in $(seq "$REPS"); do
        for t in "${tools[@]}"; do runs[$t]+="$(one "$t" "$src" "$out")"$'\n'; done
    done
    local ours cp
    ours=$(printf '%s' "${runs[ours]}" | medians)
    cp=$(printf '%s' "${runs[cp]}" | medians)
    side_by_side "$label" "$ours" "cp -a" "$cp"
    if [ -n "$with_engine" ]; then
        local engine
        engine=$(printf '%s' "${runs[engine]}" | medians)
        side_by_side "  (reports: window/engine)" "$ours" "engine alone" "$engine"
    fi
    rm -rf "$out"
}

run_case "copy_tree same-disk" "$CORPUS/tree" "$SAME" engine
run_case "copy_tree tmpfs" "$CORPUS/tree" "$SHM"
run_case "copy_file same-disk" "$CORPUS/single/large.bin" "$SAME"
run_case "copy_file tmpfs" "$CORPUS/single/large.bin" "$SHM"
