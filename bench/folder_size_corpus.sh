# Sourced by the suites that walk a tree (folder_size, search): makes (once)
# a tree of about 200,000 entries in 20,000 folders (fixed seed; a few
# percent hidden names; some links to files and folders; sparse files, so
# the tree costs no disk) and sets `tree` to it.
: "${CORVEL_BENCH_CORPUS:?}"
corpus="$CORVEL_BENCH_CORPUS/folder_size"
tree="$corpus/tree"

if [ ! -f "$corpus/.done" ]; then
    rm -rf "$corpus"
    mkdir -p "$tree"
    python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261216)
folders = [root]
def name(prefix):
    hidden = rng.random() < 0.03
    return ("." if hidden else "") + prefix + "%06d" % rng.randrange(10**6)
# 20,000 folders: each below a random earlier one, so depths vary.
while len(folders) < 20001:
    parent = folders[rng.randrange(len(folders))] if rng.random() < 0.7 else folders[-1]
    path = os.path.join(parent, name("d"))
    if not os.path.exists(path):
        os.mkdir(path)
        folders.append(path)
# 180,000 files and links spread over the folders.
made = 0
while made < 178000:
    folder = folders[rng.randrange(len(folders))]
    path = os.path.join(folder, name("f") + rng.choice([".txt", ".jpg", ".c", ".pdf", ""]))
    if os.path.lexists(path):
        continue
    with open(path, "wb") as f:
        f.truncate(int(rng.paretovariate(1.2) * 900))
    made += 1
links = 0
while links < 2000:
    folder = folders[rng.randrange(len(folders))]
    path = os.path.join(folder, name("l"))
    if os.path.lexists(path):
        continue
    target = folders[rng.randrange(len(folders))] if rng.random() < 0.5 else "missing-or-file"
    os.symlink(target, path)
    links += 1
PY
    touch "$corpus/.done"
fi
