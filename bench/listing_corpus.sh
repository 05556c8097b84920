# Sourced by the listing suites: makes (once) the folder of $COUNT small files
# with scattered dates that they all open, and sets `dir` to it.
: "${CORVEL_BENCH_CORPUS:?}"
COUNT=${PANE_LISTING_COUNT:-100000}
corpus="$CORVEL_BENCH_CORPUS/pane_listing"
dir="$corpus/files-$COUNT"
if [ ! -f "$corpus/ready-$COUNT" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    python3 - "$dir" "$COUNT" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
exts = [".txt", ".pdf", ".jpg", ".png", ".md", ".zip", ".csv", ".c", ".h", ""]
base = 1_700_000_000
for i in range(count):
    path = os.path.join(folder, "file_%06d%s" % (i, exts[i % len(exts)]))
    with open(path, "wb") as f:
        f.write(b"x" * rng.randrange(0, 64))
    t = base + rng.randrange(0, 50_000_000)
    os.utime(path, (t, t))
PY
    touch "$corpus/ready-$COUNT"
fi
