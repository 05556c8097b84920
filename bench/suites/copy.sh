#!/usr/bin/env bash
# The copy job beside `cp -a`: a tree of many small files and a few large
# ones, and one large file, each to the same disk and to tmpfs (/dev/shm).
# Warm cache, median of 5. Sizes can be lowered for a quick run:
#   COPY_BENCH_FILES (default 190000 small files in 10000 folders)
#   COPY_BENCH_BIG_MB (default 100: four such files in the tree)
#   COPY_BENCH_SINGLE_MB (default 512: the single large file)
set -euo pipefail
: "${CORVEL_BENCH_BIN:?run through bench/run.sh}"
: "${CORVEL_BENCH_CORPUS:?run through bench/run.sh}"
FILES=${COPY_BENCH_FILES:-190000}
BIG_MB=${COPY_BENCH_BIG_MB:-100}
SINGLE_MB=${COPY_BENCH_SINGLE_MB:-512}
REPS=${COPY_BENCH_REPS:-5}
CORPUS="$CORVEL_BENCH_CORPUS/copy-$FILES-$BIG_MB-$SINGLE_MB"
BIN="$CORVEL_BENCH_BIN/bench_copy"

if [ ! -e "$CORPUS/.complete" ]; then
    rm -rf "$CORPUS"
    mkdir -p "$CORPUS"
    echo "building corpus in $CORPUS ..."
    python3 - "$CORPUS" "$FILES" "$BIG_MB" "$SINGLE_MB" <<'PY'
import os, random, sys
root, files, big_mb, single_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20261216)
tree = os.path.join(root, "tree")
folders = max(1, files // 19)
paths = []
for i in range(folders):
    depth = rng.randint(1, 4)
    parts = [f"d{rng.randint(0, 40)}" for _ in range(depth - 1)] + [f"f{i}"]
    p = os.path.join(tree, *parts)
    os.makedirs(p, exist_ok=True)
    paths.append(p)
blob = rng.randbytes(1 << 20)
for i in range(files):
    folder = paths[i % len(paths)]
    size = int(rng.expovariate(1 / 3200))
    size = min(size, 64 * 1024)
    off = rng.randint(0, len(blob) - size - 1)
    with open(os.path.join(folder, f"file{i}.dat"), "wb") as f:
        f.write(blob[off:off + size])
def big(path, mb):
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(rng.randbytes(1 << 20))
for i in range(4):
    big(os.path.join(tree, f"large{i}.bin"), big_mb)
os.makedirs(os.path.join(root, "single"), exist_ok=True)
big(os.path.join(root, "single", "large.bin"), single_mb)
PY
    touch "$CORPUS/.complete"
fi

SAME="$CORVEL_BENCH_CORPUS/copy-out"
SHM=/dev/shm/corvel-bench-copy
cleanup() { rm -rf "$SAME" "$SHM"; }
trap cleanup EXIT

entries=$(find "$CORPUS/tree" | wc -l)
bytes=$(du -sb "$CORPUS/tree" | cut -f1)
echo "tree: $entries entries, $((bytes / 1048576)) MB; single file: ${SINGLE_MB} MB"

# time_one TOOL SOURCE DEST_ROOT -> seconds on stdout
time_one() {
    local tool=$1 src=$2 out=$3
    rm -rf "$out"; mkdir -p "$out"; sync
    if [ "$tool" = cp ]; then
        local t0 t1
        t0=$(date +%s.%N); cp -a "$src" "$out/"; t1=$(date +%s.%N)
        echo "$t0 $t1" | awk '{printf "%.3f\n", $2 - $1}'
    else
        "$BIN" copy "$src" "$out"
    fi
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

run_case() {
    local label=$1 src=$2 out=$3
    # warm the cache and both tools once
    time_one cp "$src" "$out" >/dev/null
    time_one ours "$src" "$out" >/dev/null
    local ours cp
    ours=$(for _ in $(seq "$REPS"); do time_one ours "$src" "$out"; done | median)
    cp=$(for _ in $(seq "$REPS"); do time_one cp "$src" "$out"; done | median)
    awk -v l="$label" -v o="$ours" -v c="$cp" 'BEGIN {printf "%-22s %.2f s  cp -a %.2f s  ratio %.2f\n", l, o, c, o / c}'
    rm -rf "$out"
}

run_case "copy_tree same-disk" "$CORPUS/tree" "$SAME"
run_case "copy_tree tmpfs" "$CORPUS/tree" "$SHM"
run_case "copy_file same-disk" "$CORPUS/single/large.bin" "$SAME"
run_case "copy_file tmpfs" "$CORPUS/single/large.bin" "$SHM"
