#!/usr/bin/env bash
# Makes packaging/screenshot.png, the picture of the README and of the
# AppStream data: the real program on an X server of its own (Xvfb), in a
# temporary home folder with a few sample files, photographed by its own
# screenshot hook (PELLO_SHOT) after it has listed the folder.
#
#   packaging/make_screenshot.sh [PROGRAM]
#
# Without PROGRAM it builds the release program in build-release/ first
# (as ./run.sh does). Needs xvfb-run (./scripts/setup.sh tests installs it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

if [ $# -ge 1 ]; then
    program=$(realpath "$1")
else
    "$top/scripts/setup.sh" tests
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" --target corvel-explorer
    program="$top/build-release/corvel-explorer"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
shot="$work/screenshot.png"

# The sample home folder lies at /home/alex, on a file system of its own
# inside a private mount namespace, so that the sidebar's tree shows the
# usual places rather than the temporary folder of this run. Where no
# namespace can be made, it lies in the temporary folder.
if unshare --user --map-root-user --mount true 2>/dev/null; then
    namespace=(unshare --user --map-root-user --mount)
    home=/home/alex
elif [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    namespace=(unshare --mount --propagation private)
    home=/home/alex
else
    namespace=()
    home="$work/home"
fi

"${namespace[@]}" bash -s "$home" "$work" "$shot" "$program" <<'INSIDE'
set -euo pipefail
home=$1 work=$2 shot=$3 program=$4
if [ "$home" = /home/alex ]; then
    mount -t tmpfs -o size=120g tmpfs /home
fi
# The user folders of a desktop and a few documents of sizes and kinds that
# fill the Details columns, with fixed dates, so that the picture is the
# same from one run to the next.
python3 - "$home" <<'PY'
import os, sys
home = sys.argv[1]
folders = ["Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos",
           "Projects/corvel", "Projects/garden plan"]
files = {
    "Documents/Quarterly report.odt": 48_213,
    "Documents/Budget 2026.ods": 22_870,
    "Pictures/Harbour at dusk.jpg": 2_481_903,
    "Music/Morning.ogg": 4_518_227,
    "Holiday photos.zip": 18_734_112,
    "Notes.md": 1_024,
    "Invoice 0042.pdf": 96_551,
    "Recipe - lemon tart.txt": 2_180,
    "Presentation.odp": 1_352_004,
}
for f in folders:
    os.makedirs(os.path.join(home, f), exist_ok=True)
for i, (rel, size) in enumerate(sorted(files.items())):
    path = os.path.join(home, rel)
    with open(path, "wb") as out:
        out.truncate(size)
    os.utime(path, (1777800000 - i * 86400 * 3,) * 2)
for i, f in enumerate(folders + ["Projects", ""]):
    os.utime(os.path.join(home, f), (1777700000 - i * 86400 * 5,) * 2)
PY
env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=xcb PELLO_SHOT="$shot" PELLO_SHOT_MS=3000 \
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$program" "$home" >/dev/null 2>&1 || true
INSIDE

if [ ! -s "$shot" ]; then
    echo "the program wrote no screenshot" >&2
    exit 1
fi
cp "$shot" "$here/screenshot.png"
echo "wrote packaging/screenshot.png ($(stat -c %s "$here/screenshot.png") bytes)"
