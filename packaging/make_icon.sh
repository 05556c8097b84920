#!/usr/bin/env bash
# Rebuilds the application icon files in packaging/ from make_icon.cpp: the
# .icns of the macOS bundle, the 512-pixel PNG of the program's data folder,
# and the icon theme's pictures (icons/hicolor/NxN/apps), all drawn from the
# one picture.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 make_icon.cpp -o "$work/make_icon" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make_icon" "$work/out"
cp "$work/out/corvel-explorer.icns" "$work/out/corvel-explorer.png" .
for size in 16 32 48 64 128 256 512; do
    mkdir -p "icons/hicolor/${size}x${size}/apps"
    cp "$work/out/png/corvel-explorer-$size.png" "icons/hicolor/${size}x${size}/apps/corvel-explorer.png"
done
echo "wrote packaging/corvel-explorer.icns, packaging/corvel-explorer.png and packaging/icons/hicolor"
