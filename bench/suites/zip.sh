#!/usr/bin/env bash
# Zip workers against the standard tools on a mix of text-like and random
# files (fixed seed): compress (bsdtar --format zip, Info-ZIP zip -6 -r) and
# extract (bsdtar -xf, unzip), warm cache, median of 5. Our times are the
# worker's own job time; the tools' are wall-clock times of their processes.
# ZIP_BENCH_MB sets the corpus size (default 300).
set -euo pipefail
bin="$CORVEL_BENCH_BIN/bench_zip"
mb="${ZIP_BENCH_MB:-300}"
base="$CORVEL_BENCH_CORPUS/zip-$mb"
src="$base/src"
work="$base/work"

if [ ! -f "$base/.done" ]; then
    rm -rf "$base"
    mkdir -p "$src"
    python3 - "$src" "$mb" <<'PY'
import os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
r = random.Random(20261216)
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 11))) for _ in range(8000)]
half = mb * 1024 * 1024 // 2
made, i = 0, 0
while made < half:  # text-like: sizes from 4 KB to 4 MB in nested folders
    size = min(int(r.lognormvariate(12.5, 1.4)) + 4096, 4 << 20)
    folder = os.path.join(root, 'text', 'd%02d' % (i % 17), 'e%d' % (i % 5))
    os.makedirs(folder, exist_ok=True)
    lines, n = [], 0
    while n < size:
        line = ' '.join(r.choices(words, k=r.randint(6, 16))) + '\n'
        lines.append(line)
        n += len(line)
    with open(os.path.join(folder, 'doc%04d.txt' % i), 'w') as f:
        f.write(''.join(lines))
    made += n
    i += 1
made, i = 0, 0
while made < half:  # random: sizes from 64 KB to 24 MB
    size = min(int(r.lognormvariate(14.5, 1.2)) + 65536, 24 << 20)
    folder = os.path.join(root, 'random', 'r%02d' % (i % 7))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'blob%03d.bin' % i), 'wb') as f:
        f.write(r.randbytes(size))
    made += size
    i += 1
PY
    touch "$base/.done"
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}'; }
warm() { find "$1" -type f -exec cat {} + >/dev/null; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

mkdir -p "$work"
cd "$src/.."
warm "$src"

ours=() bsd=() info=()
for _ in 1 2 3 4 5; do
    rm -f "$work/ours.zip"; ours+=("$("$bin" compress "$work/ours.zip" "$src")")
    rm -f "$work/bsdtar.zip"; bsd+=("$(wall bsdtar --format zip -cf "$work/bsdtar.zip" src)")
    rm -f "$work/info.zip"; info+=("$(wall zip -q -6 -r "$work/info.zip" src)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bsd[@]}" | median)
z=$(printf '%s\n' "${info[@]}" | median)
so=$(stat -c %s "$work/ours.zip"); sb=$(stat -c %s "$work/bsdtar.zip")
printf 'zip_compress %.2f s  bsdtar --format zip %.2f s  ratio %s  size %s (%s vs %s bytes)\n' \
    "$o" "$b" "$(ratio "$o" "$b")" "$(awk -v a="$so" -v b="$sb" 'BEGIN {printf "%.4f", a / b}')" "$so" "$sb"
printf 'zip_compress %.2f s  zip -6 -r %.2f s  ratio %s\n' "$o" "$z" "$(ratio "$o" "$z")"

warm "$work"
ours=() bsd=() info=()
for _ in 1 2 3 4 5; do
    rm -rf "$work/x-ours"; ours+=("$("$bin" extract "$work/ours.zip" "$work/x-ours")")
    rm -rf "$work/x-bsd"; mkdir -p "$work/x-bsd"; bsd+=("$(wall bsdtar -xf "$work/ours.zip" -C "$work/x-bsd")")
    rm -rf "$work/x-unzip"; info+=("$(wall unzip -q "$work/ours.zip" -d "$work/x-unzip")")
done
o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bsd[@]}" | median)
z=$(printf '%s\n' "${info[@]}" | median)
printf 'zip_extract %.2f s  bsdtar -xf %.2f s  ratio %s\n' "$o" "$b" "$(ratio "$o" "$b")"
printf 'zip_extract %.2f s  unzip %.2f s  ratio %s\n' "$o" "$z" "$(ratio "$o" "$z")"
diff -r "$src" "$work/x-ours/src" >/dev/null && echo "zip_extract output identical to the source" || { echo "zip_extract output differs"; exit 1; }
rm -rf "$work"  # the corpus stays for the next run
