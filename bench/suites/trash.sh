#!/usr/bin/env bash
# Trash: moving 10,000 small files (100 folders of 100) to the Trash, chosen
# as 100 folders and as 10,000 files, into a Trash that already holds 50,000
# entries of which 5,000 share a name with what is trashed, beside
# `gio trash` on the same items; and emptying a Trash of 100,000 entries
# beside `gio trash --empty` and `rm -rf`. Ours is timed inside the program
# (trash_paths: moves, search and book; Empty Trash: listing and job), the
# tools as whole processes. Warm cache, median of 5, turn about.
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"

root="$CORVEL_BENCH_CORPUS/trash"
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share"
trash="$XDG_DATA_HOME/Trash"
items="$root/items"

if [ ! -f "$root/.done" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
def trash(base, names, folders=()):
    os.makedirs(f"{base}/files"); os.makedirs(f"{base}/info")
    for n in names:
        open(f"{base}/files/{n}", "w").close()
    for n, count in folders:
        os.makedirs(f"{base}/files/{n}")
        for i in range(count):
            open(f"{base}/files/{n}/e{i:04d}", "w").close()
    for n in list(names) + [f for f, _ in folders]:
        with open(f"{base}/info/{n}.trashinfo", "w") as f:
            f.write(f"[Trash Info]\nPath=/elsewhere/{n}\nDeletionDate=2024-01-01T00:00:00\n")
# 50,000 entries: 5,000 share a name with the items (4,950 files, 50 folders).
shared = [f"f{i:05d}.txt" for i in range(0, 10000, 2)][:4950] + [f"d{i:03d}" for i in range(50)]
trash(f"{root}/full-trash", shared + [f"old{i:05d}.txt" for i in range(45000)])
# 100,000 entries: 100 folders of 999 files.
trash(f"{root}/big-trash", [], [(f"folder{i:03d}", 999) for i in range(100)])
for d in range(100):
    os.makedirs(f"{root}/template-items/d{d:03d}")
    for f in range(100):
        with open(f"{root}/template-items/d{d:03d}/f{d * 100 + f:05d}.txt", "w") as out:
            out.write("x")
with open(f"{root}/folders.list", "w") as out:
    out.writelines(f"{root}/items/d{d:03d}\n" for d in range(100))
with open(f"{root}/files.list", "w") as out:
    out.writelines(f"{root}/items/d{d:03d}/f{d * 100 + f:05d}.txt\n" for d in range(100) for f in range(100))
PY
    touch "$root/.done"
fi

fresh() {  # fresh TRASH_TEMPLATE: the Trash and the items as at the start
    rm -rf "$trash" "$items"
    mkdir -p "$XDG_DATA_HOME" "$HOME/.config"
    rm -f "$HOME/.config/corvel/corvel-explorer.conf"
    cp -a "$root/$1" "$trash"
    cp -a "$root/template-items" "$items"
}
clock() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(clock)" 'BEGIN {printf "%.3f", b - a}'; }

for kind in folders files; do
    mapfile -t targets <"$root/$kind.list"
    ours=() theirs=()
    for _ in $(seq "$REPS"); do
        fresh full-trash
        read -r t pairs < <("$CORVEL_BENCH_BIN/bench_trash" trash "$root/$kind.list")
        [ "$pairs" = "${#targets[@]}" ] || { echo "ours found $pairs of ${#targets[@]} items"; exit 1; }
        ours+=("$t")
        fresh full-trash
        start=$(clock)
        gio trash "${targets[@]}"
        theirs+=("$(since "$start")")
        [ ! -e "${targets[0]}" ] || { echo "gio trash left the items"; exit 1; }
    done
    o=$(printf '%s\n' "${ours[@]}" | median)
    g=$(printf '%s\n' "${theirs[@]}" | median)
    printf 'trash 10,000 files as %-8s ours %6.3f s  gio trash %6.3f s  ratio %s\n' "$kind" "$o" "$g" "$(ratio "$o" "$g")"
done

ours=() rms=() gios=() gio_emptied=yes
for _ in $(seq "$REPS"); do
    fresh big-trash
    read -r t errors < <("$CORVEL_BENCH_BIN/bench_trash" empty "$trash/files")
    [ -z "$(ls -A "$trash/files")" ] || { echo "ours left entries"; exit 1; }
    ours+=("$t")
    fresh big-trash
    start=$(clock)
    gio trash --empty
    gios+=("$(since "$start")")
    [ -z "$(ls -A "$trash/files")" ] || gio_emptied=no
    fresh big-trash
    start=$(clock)
    rm -rf "$trash/files" "$trash/info"
    rms+=("$(since "$start")")
done
o=$(printf '%s\n' "${ours[@]}" | median)
r=$(printf '%s\n' "${rms[@]}" | median)
g=$(printf '%s\n' "${gios[@]}" | median)
if [ "$gio_emptied" = yes ]; then
    printf 'empty a Trash of 100,000     ours %6.3f s  gio trash --empty %6.3f s  ratio %s  rm -rf %6.3f s  ratio %s\n' \
        "$o" "$g" "$(ratio "$o" "$g")" "$r" "$(ratio "$o" "$r")"
else
    printf 'empty a Trash of 100,000     ours %6.3f s  rm -rf %6.3f s  ratio %s\n' "$o" "$r" "$(ratio "$o" "$r")"
    echo "gio trash --empty emptied nothing here (it needs the gvfs daemon): not compared"
fi
rm -rf "$trash" "$items"
load_note
