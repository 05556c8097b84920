#!/usr/bin/env bash
# Trash: moving 10,000 small files (100 folders of 100) to the Trash, chosen
# as 100 folders and as 10,000 files, into a Trash that already holds 50,000
# entries of which 5,000 share a name with what is trashed, beside
# `gio trash` on the same items; and emptying a Trash of 100,000 entries
# beside `gio trash --empty` and `rm -rf`. Warm cache, median of 5, turn
# about.
#
# Every side is timed both ways (bench/lib/timeit.py): as whole processes,
# and from a running program (ours: trash_paths with its search and book,
# or Empty Trash's listing and job; the tools from the start of their own
# code to their exit). The earlier figures of this suite mixed the two (ours
# from a running program, the tools as whole processes); they are printed
# first on each case, marked "earlier way", so that they can be compared
# with figures taken before.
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
# field N LINE: the Nth of "wall cpu inside"
field() { cut -d' ' -f"$1" <<<"$2"; }

# earlier LABEL OURS_MEDIANS TOOL TOOL_MEDIANS: ours from a running
# program against the tool as a whole process, as this suite printed before.
earlier() {
    local o t
    o=$(field 3 "$2")
    t=$(field 1 "$4")
    printf '%-26s earlier way:            ours %7.3f s (running) %-15s %7.3f s (whole)     ratio %s\n' \
        "$1" "$o" "$3" "$t" "$(ratio "$o" "$t")"
}

for kind in folders files; do
    mapfile -t targets <"$root/$kind.list"
    ours="" theirs=""
    for _ in $(seq "$REPS"); do
        fresh full-trash
        ours+="$(timed "$CORVEL_BENCH_BIN/bench_trash" trash "$root/$kind.list")"$'\n'
        [ ! -e "${targets[0]}" ] || { echo "ours left the items"; exit 1; }
        n=$(ls -A "$trash/files" | wc -l)
        [ "$n" -eq $((50000 + ${#targets[@]})) ] || { echo "ours: $n entries in the Trash"; exit 1; }
        fresh full-trash
        theirs+="$(timed --preload gio gio trash "${targets[@]}")"$'\n'
        [ ! -e "${targets[0]}" ] || { echo "gio trash left the items"; exit 1; }
    done
    o=$(printf '%s' "$ours" | medians)
    g=$(printf '%s' "$theirs" | medians)
    earlier "trash 10,000 as $kind" "$o" "gio trash" "$g"
    two_ways "" "$o" "gio trash" "$g"
done

ours="" rms="" gios="" gio_emptied=yes
for _ in $(seq "$REPS"); do
    fresh big-trash
    ours+="$(timed "$CORVEL_BENCH_BIN/bench_trash" empty "$trash/files")"$'\n'
    [ -z "$(ls -A "$trash/files")" ] || { echo "ours left entries"; exit 1; }
    fresh big-trash
    gios+="$(timed --preload gio gio trash --empty)"$'\n'
    [ -z "$(ls -A "$trash/files")" ] || gio_emptied=no
    fresh big-trash
    rms+="$(timed --preload rm rm -rf "$trash/files" "$trash/info")"$'\n'
done
o=$(printf '%s' "$ours" | medians)
r=$(printf '%s' "$rms" | medians)
g=$(printf '%s' "$gios" | medians)
if [ "$gio_emptied" = yes ]; then
    earlier "empty a Trash of 100,000" "$o" "gio trash --empty" "$g"
    two_ways "" "$o" "gio --empty" "$g"
else
    echo "gio trash --empty emptied nothing here (it needs the gvfs daemon): not compared"
fi
earlier "empty a Trash of 100,000" "$o" "rm -rf" "$r"
two_ways "" "$o" "rm -rf" "$r"
rm -rf "$trash" "$items"
load_note
