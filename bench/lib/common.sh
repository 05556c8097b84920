# Shared by the job suites (copy, move, zip, trash, undo): timing whole
# processes and from a running program, medians and ratios, checking a result
# against its source, and the corpus of many small files. Sourced, not run.

: "${CORVEL_BENCH_BIN:?run through bench/run.sh}"
: "${CORVEL_BENCH_CORPUS:?run through bench/run.sh}"
BENCH_LIB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
JOBS="$CORVEL_BENCH_BIN/bench_jobs"
REPS=${BENCH_REPS:-5}
# Qt wants a private runtime folder; without one it says so on every run.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi

# timed [--preload NAME] CMD... -> "wall cpu inside" (seconds): the whole
# process by the clock and its processor time, and the time from a running
# program, which our programs tell themselves and a standard tool NAME is
# given by bench/lib/inside.c (see timeit.py); fails when the command fails.
timed() { python3 "$BENCH_LIB/timeit.py" "$@"; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# Lines "wall cpu [inside]" on stdin -> "median_wall median_cpu median_inside"
# (the last "-" when a run told none).
medians() {
    local lines inside="-"
    lines=$(cat)
    if printf '%s\n' "$lines" | awk 'NF < 3 || $3 == "-" {missing = 1} END {exit missing}'; then
        inside=$(printf '%s\n' "$lines" | cut -d' ' -f3 | median)
    fi
    echo "$(printf '%s\n' "$lines" | cut -d' ' -f1 | median) $(printf '%s\n' "$lines" | cut -d' ' -f2 | median) $inside"
}

# side_by_side LABEL OURS_MEDIANS TOOL_NAME TOOL_MEDIANS: whole processes.
side_by_side() {
    local label=$1 tool=$3
    read -r ow oc _ <<<"$2"
    read -r tw tc _ <<<"$4"
    printf '%-28s ours %7.3f s (cpu %7.3f)  %-18s %7.3f s (cpu %7.3f)  ratio wall %s cpu %s\n' \
        "$label" "$ow" "$oc" "$tool" "$tw" "$tc" "$(ratio "$ow" "$tw")" "$(ratio "$oc" "$tc")"
}

# two_ways LABEL OURS_MEDIANS TOOL_NAME TOOL_MEDIANS [GOAL]: the case timed
# both ways, each side the same way: as whole processes (from starting the
# process to its exit), and from a running program (ours from the command
# to its result, the tool from the start of its own code to its exit). GOAL
# ("running LIMIT" or "whole LIMIT") marks the line a goal is judged on.
two_ways() {
    local label=$1 tool=$3 goal_way= goal_limit=
    read -r goal_way goal_limit <<<"${5:-}"
    read -r ow oc oi <<<"$2"
    read -r tw tc ti <<<"$4"
    local mark_whole="" mark_running=""
    [ "$goal_way" = whole ] && mark_whole="  <- goal <= $goal_limit"
    [ "$goal_way" = running ] && mark_running="  <- goal <= $goal_limit"
    printf '%-26s whole processes:        ours %7.3f s (cpu %7.3f)  %-12s %7.3f s (cpu %7.3f)  ratio %s%s\n' \
        "$label" "$ow" "$oc" "$tool" "$tw" "$tc" "$(ratio "$ow" "$tw")" "$mark_whole"
    if [ "$oi" != "-" ] && [ "$ti" != "-" ]; then
        printf '%-26s from a running program: ours %7.3f s                %-12s %7.3f s                ratio %s%s\n' \
            "" "$oi" "$tool" "$ti" "$(ratio "$oi" "$ti")" "$mark_running"
    fi
}

# record_source SOURCE LIST / check_result LIST RESULT: see same_tree.py.
record_source() { python3 "$BENCH_LIB/same_tree.py" record "$1" "$2"; }
check_result() { python3 "$BENCH_LIB/same_tree.py" check "$1" "$2"; }

load_note() { echo "machine load when measured: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"; }

# The tree of many small files (and four large ones) that copy, move and zip
# share, and one large file beside it. Prints its folder.
#   COPY_BENCH_FILES (default 40000 small files in about 2100 folders: with
#     the folders, about 43,000 entries)
#   COPY_BENCH_BIG_MB (default 25: four such files in the tree)
#   COPY_BENCH_SINGLE_MB (default 256: the single large file)
small_files_corpus() {
    local files=${COPY_BENCH_FILES:-40000} big=${COPY_BENCH_BIG_MB:-25} single=${COPY_BENCH_SINGLE_MB:-256}
    local corpus="$CORVEL_BENCH_CORPUS/copy-$files-$big-$single"
    if [ ! -e "$corpus/.complete" ]; then
        rm -rf "$corpus"
        mkdir -p "$corpus"
        echo "building corpus in $corpus ..." >&2
        python3 - "$corpus" "$files" "$big" "$single" <<'PY'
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
        touch "$corpus/.complete"
    fi
    echo "$corpus"
}

# Runs the rest of the calling suite on an X server of its own (Xvfb), so
# that its windows are shown as a person would see them. Call it as
#   on_own_display "$0" "$@"
# near the top of a suite; it starts the suite again under the server.
on_own_display() {
    if [ -n "${BENCH_ON_OWN_DISPLAY:-}" ]; then
        unset QT_QPA_PLATFORM
        return 0
    fi
    local suite=$1
    shift
    BENCH_ON_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$suite" "$@"
}
