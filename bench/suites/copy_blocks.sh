#!/usr/bin/env bash
# The block sizes of a file's byte copy (bench_copy_blocks): the large file
# of the copy corpus (256 MB) copied on the same disk and to tmpfs
# (/dev/shm, where the kernel does not copy between the two file systems
# and only reads and writes are offered), by reads and writes through
# buffers of several sizes and by the kernel in pieces of several sizes.
# Median of BENCH_REPS (5), the ways taking turns; every copy is compared
# with its source.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
CORPUS=$(small_files_corpus)
SAME="$CORVEL_BENCH_CORPUS/copy-blocks-out"
SHM=/dev/shm/corvel-bench-copy-blocks
cleanup() { rm -rf "$SAME" "$SHM"; }
trap cleanup EXIT
mkdir -p "$SAME" "$SHM"
load_note
echo "256 MB file, same disk:"
"$CORVEL_BENCH_BIN/bench_copy_blocks" "$CORPUS/single/large.bin" "$SAME" "$REPS"
echo "256 MB file, from tmpfs to the disk (the kernel's copy refused between them):"
cp "$CORPUS/single/large.bin" "$SHM/large.bin"
"$CORVEL_BENCH_BIN/bench_copy_blocks" "$SHM/large.bin" "$SAME" "$REPS"
