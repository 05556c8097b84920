#!/usr/bin/env bash
# Builds the Debian package from the tree: a release build in build-release/
# and `cpack -G DEB` there.
#
#   [BUILD_DIR=folder] packaging/make_deb.sh [--check]   (build-release/ by default)
#
# With --check (as root, with the package not installed yet) it then installs
# the package with apt-get, lets a session bus of its own start the installed
# program for a ShowItems call, checks that /usr/bin/corvel-explorer
# answered, and removes the package again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build-release}"

"$top/scripts/setup.sh" package
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target corvel-explorer
(cd "$build" && cpack -G DEB)
deb=$(ls -t "$build"/corvel-explorer_*.deb | head -n 1)
echo "made $deb"
[ "${1:-}" = "--check" ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "--check installs the package: run it as root" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' corvel-explorer 2>/dev/null | grep -q "install ok installed"; then
    echo "corvel-explorer is installed already; --check leaves it alone" >&2
    exit 1
fi
work=$(mktemp -d)
cleanup() {
    dpkg -r corvel-explorer >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" </dev/null >/dev/null
dpkg -L corvel-explorer | grep -E '^/usr/(bin|share/(applications|metainfo|dbus-1))/'

mkdir -p "$work/home/my docs" "$work/runtime"
chmod 700 "$work/runtime"
echo "a" > "$work/home/my docs/a.txt"
env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    dbus-run-session -- bash -s "$work" <<'CHECK'
set -euo pipefail
work=$1
uri="file://${work// /%20}/home/my%20docs/a.txt"
dbus-send --session --print-reply --dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
    org.freedesktop.FileManager1.ShowItems "array:string:$uri" string: >/dev/null
pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.FileManager1 | awk '/uint32/ {print $2}')
exe=$(readlink "/proc/$pid/exe")
kill "$pid"
if [ "$exe" != /usr/bin/corvel-explorer ]; then
    echo "ShowItems was answered by $exe" >&2
    exit 1
fi
echo "the bus started /usr/bin/corvel-explorer (pid $pid), which answered ShowItems"
CHECK
