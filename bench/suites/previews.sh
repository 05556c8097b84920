#!/usr/bin/env bash
# Previews of photos of 4000 x 3000 pixels (JPEG, fixed seed) through the
# preview cache's own two threads, against vipsthumbnail -s 256 and
# ImageMagick's convert -define jpeg:size=512x512 -thumbnail 256x256, each run
# two at a time on the same files and writing PNG; then a second run of ours
# that finds every preview in the shared thumbnail cache. Warm page cache,
# median of 5. Our times are the cache's own (first request to last preview);
# the tools' are wall-clock times of their processes (vipsthumbnail: two
# processes with half of the files each; convert: one process per file, two
# at a time). PREVIEW_BENCH_COUNT sets the number of photos (default 300).
set -euo pipefail

# The standard tools this suite compares with (not needed by the tests).
need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
fi

bin="$CORVEL_BENCH_BIN/bench_previews"
count="${PREVIEW_BENCH_COUNT:-300}"
base="$CORVEL_BENCH_CORPUS/previews-$count"
photos="$base/photos"
work="$base/work"

if [ ! -f "$base/.done" ]; then
    rm -rf "$base"
    mkdir -p "$photos"
    "$bin" make "$photos" "$count"
    touch "$base/.done"
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

vips_two() { find "$photos" -name '*.jpg' | sort | xargs -P 2 -n "$(( (count + 1) / 2 ))" vipsthumbnail -s 256 -o "$work/vips/%s.png"; }
magick_two() {
    find "$photos" -name '*.jpg' | sort | xargs -P 2 -I{} sh -c \
        'convert -define jpeg:size=512x512 "$1" -thumbnail 256x256 "$2/$(basename "$1").png"' sh {} "$work/magick"
}

rm -rf "$work"
mkdir -p "$work/cache" "$work/vips" "$work/magick"
export XDG_CACHE_HOME="$work/cache"
cat "$photos"/*.jpg >/dev/null

ours=() cached=() vips=() magick=()
for _ in 1 2 3 4 5; do
    rm -rf "$work/cache/thumbnails"
    ours+=("$("$bin" run "$photos" 2>/dev/null)")
    cached+=("$("$bin" run "$photos" 2>/dev/null)")
    rm -rf "$work/vips"/*; vips+=("$(wall vips_two)")
    rm -rf "$work/magick"/*; magick+=("$(wall magick_two)")
done
made=$(find "$work/cache/thumbnails/large" -name '*.png' | wc -l)
[ "$made" -eq "$count" ] || { echo "previews: $made of $count entries in the thumbnail cache"; exit 1; }

o=$(printf '%s\n' "${ours[@]}" | median)
c=$(printf '%s\n' "${cached[@]}" | median)
v=$(printf '%s\n' "${vips[@]}" | median)
m=$(printf '%s\n' "${magick[@]}" | median)
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'previews of %s photos 4000x3000, 2 at a time (load %s)\n' "$count" "$load"
printf 'previews %.2f s  vipsthumbnail -s 256 %.2f s  ratio %s (goal <= 1.5)\n' "$o" "$v" "$(ratio "$o" "$v")"
printf 'previews %.2f s  convert -thumbnail 256x256 %.2f s  ratio %s (goal <= 1.0)\n' "$o" "$m" "$(ratio "$o" "$m")"
printf 'previews from the thumbnail cache %.3f s  first run %.2f s  ratio %s (goal <= 0.1)\n' "$c" "$o" "$(ratio "$c" "$o")"
rm -rf "$work"  # the photos stay for the next run
