#!/usr/bin/env bash
# Compress and Extract as the window runs them (bench_jobs: a QApplication,
# the window's own call, progress reports on the user-interface thread, the
# progress window free to show) beside bsdtar (--format zip), Info-ZIP zip
# -6 -r and unzip, on two corpora: the tree of
# many small files shared with the copy suite, and a mix of text-like and
# random files (fixed seed; ZIP_BENCH_MB, default 300). Warm cache, median of
# BENCH_REPS (5), the tools taking turns. For the small files the same jobs
# also run on their worker thread alone (bench_jobs --engine), which gives
# what the progress reports cost.
#
# Every side is timed both ways (bench/lib/timeit.py): as whole processes,
# and from a running program (ours from the window's call to its result,
# the tools from the start of their own code to their exit). The goal
# (<= 1.0x bsdtar) is judged from a running program, where a user's Compress
# or Extract starts; as whole processes about 0.1 s of each of our runs is
# the start of a Qt program with a window, against about 2 ms for bsdtar.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"
mb="${ZIP_BENCH_MB:-300}"
mixed="$CORVEL_BENCH_CORPUS/zip-$mb"
work="$CORVEL_BENCH_CORPUS/zip-work"

if [ ! -f "$mixed/.done" ]; then
    rm -rf "$mixed"
    mkdir -p "$mixed/src"
    python3 - "$mixed/src" "$mb" <<'PY'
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
    touch "$mixed/.done"
fi
small=$(small_files_corpus)

cleanup() { rm -rf "$work"; }
trap cleanup EXIT
load_note

# zip_case LABEL SOURCE_FOLDER: compress, then extract what we made.
zip_case() {
    local label=$1 src=$2 with_engine=${3:-}
    local name parent
    name=$(basename "$src")
    parent=$(dirname "$src")
    rm -rf "$work"; mkdir -p "$work"
    find "$src" -type f -exec cat {} + >/dev/null  # warm the cache
    # Ours writes NAME.zip beside the source.
    local made="$parent/$name.zip"
    compress_one() {
        case $1 in
            ours) rm -f "$made"; timed "$JOBS" compress "$src" ;;
            engine) rm -f "$made"; timed "$JOBS" --engine compress "$src" ;;
            bsdtar) rm -f "$work/b.zip"; timed --preload bsdtar bsdtar --format zip -cf "$work/b.zip" -C "$parent" "$name" ;;
            zip) rm -f "$work/z.zip"; (cd "$parent" && timed --preload zip zip -q -6 -r "$work/z.zip" "$name") ;;
        esac
    }
    local tools=(ours bsdtar zip)
    [ -n "$with_engine" ] && tools+=(engine)
    declare -A runs=()
    for t in "${tools[@]}"; do compress_one "$t" >/dev/null; done
    for _ in $(seq "$REPS"); do
        for t in "${tools[@]}"; do runs[$t]+="$(compress_one "$t")"$'\n'; done
    done
    local ours
    ours=$(printf '%s' "${runs[ours]}" | medians)
    two_ways "compress $label" "$ours" "bsdtar" "$(printf '%s' "${runs[bsdtar]}" | medians)" "running 1.0"
    two_ways "compress $label" "$ours" "zip -6 -r" "$(printf '%s' "${runs[zip]}" | medians)"
    [ -n "$with_engine" ] && side_by_side "  (reports: window/engine)" "$ours" "engine alone" \
        "$(printf '%s' "${runs[engine]}" | medians)"
    printf '%-28s ours %s bytes, bsdtar %s bytes\n' "  archive size" "$(stat -c %s "$made")" "$(stat -c %s "$work/b.zip")"

    # Extract: ours makes a folder named after the archive beside it.
    mv "$made" "$work/ours.zip"
    local archive="$work/ours.zip"
    find "$work" -type f -exec cat {} + >/dev/null
    extract_one() {
        case $1 in
            ours) rm -rf "$work/ours"; timed "$JOBS" extract "$archive" ;;
            engine) rm -rf "$work/ours"; timed "$JOBS" --engine extract "$archive" ;;
            bsdtar) rm -rf "$work/x-bsd"; mkdir -p "$work/x-bsd"; timed --preload bsdtar bsdtar -xf "$archive" -C "$work/x-bsd" ;;
            unzip) rm -rf "$work/x-unzip"; timed --preload unzip unzip -q "$archive" -d "$work/x-unzip" ;;
        esac
    }
    tools=(ours bsdtar unzip)
    [ -n "$with_engine" ] && tools+=(engine)
    runs=()
    for t in "${tools[@]}"; do extract_one "$t" >/dev/null; done
    for _ in $(seq "$REPS"); do
        for t in "${tools[@]}"; do runs[$t]+="$(extract_one "$t")"$'\n'; done
    done
    ours=$(printf '%s' "${runs[ours]}" | medians)
    two_ways "extract $label" "$ours" "bsdtar -xf" "$(printf '%s' "${runs[bsdtar]}" | medians)" "running 1.0"
    two_ways "extract $label" "$ours" "unzip" "$(printf '%s' "${runs[unzip]}" | medians)"
    [ -n "$with_engine" ] && side_by_side "  (reports: window/engine)" "$ours" "engine alone" \
        "$(printf '%s' "${runs[engine]}" | medians)"
    diff -r "$src" "$work/ours/$name" >/dev/null && echo "  extracted output identical to the source" \
        || { echo "  extracted output differs from the source"; return 1; }
}

zip_case "small files" "$small/tree" engine
zip_case "mixed ${mb} MB" "$mixed/src"
