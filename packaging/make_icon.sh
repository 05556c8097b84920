#!/usr/bin/env bash
# Rebuilds the application icon files in packaging/ from make_icon.cpp.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 make_icon.cpp -o "$work/make_icon" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make_icon" "$work/out"
cp "$work/out/corvel-explorer.icns" "$work/out/corvel-explorer.png" .
echo "wrote packaging/corvel-explorer.icns and packaging/corvel-explorer.png"
