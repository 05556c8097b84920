#!/usr/bin/env bash
# Previews of photos of 4000 x 3000 pixels (JPEG, fixed seed), two at a time,
# every side timed the same way: as whole processes, from start to exit,
# wall clock and processor time (children included), median of 5, warm page
# cache, PNG written.
#   ours             bench_previews run: a program with one preview cache that
#                    asks for every preview; its two picture helpers each
#                    take one path at a time (the program's way)
#   helper/picture   the picture helper started once per photo, two at a time
#                    (the other way the helpers could be run)
#   vipsthumbnail    vipsthumbnail -s 256, two processes with half the files each
#   convert          ImageMagick's convert -define jpeg:size=512x512
#                    -thumbnail 256x256, one process per file, two at a time
# Also shown: our time from the first request to the last preview inside the
# running program (no start-up or exit), and a second run that finds every
# preview in the shared thumbnail cache. The goals compare whole processes.
# PREVIEW_BENCH_COUNT sets the number of photos (default 300).
set -euo pipefail
source "$(dirname "$0")/../lib/common.sh"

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
helper="$CORVEL_BENCH_BIN/../corvel-preview-helper"
export CORVEL_PREVIEW_HELPER="$helper"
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

vips_two() { find "$photos" -name '*.jpg' | sort | xargs -P 2 -n "$(( (count + 1) / 2 ))" vipsthumbnail -s 256 -o "$work/vips/%s.png"; }
magick_two() {
    find "$photos" -name '*.jpg' | sort | xargs -P 2 -I{} sh -c \
        'convert -define jpeg:size=512x512 "$1" -thumbnail 256x256 "$2/$(basename "$1").png"' sh {} "$work/magick"
}
helper_each() {
    for f in "$photos"/*.jpg; do printf '%s\0%s\0' "$f" "$work/each/$(basename "$f").png"; done |
        xargs -0 -n 2 -P 2 "$helper"
}
export -f vips_two magick_two helper_each
export photos work count helper

rm -rf "$work"
mkdir -p "$work/cache" "$work/vips" "$work/magick" "$work/each"
export XDG_CACHE_HOME="$work/cache"
cat "$photos"/*.jpg >/dev/null

ours=() inner=() cached=() each=() vips=() magick=()
for _ in $(seq "$REPS"); do
    rm -rf "$work/cache/thumbnails"
    ours+=("$(timed "$bin" run "$photos" 2>"$work/inner")")
    inner+=("$(cat "$work/inner")")
    cached+=("$(timed "$bin" run "$photos" 2>/dev/null)")
    rm -rf "$work/each"/*; each+=("$(timed bash -c helper_each)")
    rm -rf "$work/vips"/*; vips+=("$(timed bash -c vips_two)")
    rm -rf "$work/magick"/*; magick+=("$(timed bash -c magick_two)")
done
made=$(find "$work/cache/thumbnails/large" -name '*.png' | wc -l)
[ "$made" -eq "$count" ] || { echo "previews: $made of $count entries in the thumbnail cache"; exit 1; }
each_made=$(find "$work/each" -name '*.png' | wc -l)
[ "$each_made" -eq "$count" ] || { echo "previews: the helper made $each_made of $count"; exit 1; }

o=$(printf '%s\n' "${ours[@]}" | medians)
c=$(printf '%s\n' "${cached[@]}" | medians)
e=$(printf '%s\n' "${each[@]}" | medians)
v=$(printf '%s\n' "${vips[@]}" | medians)
m=$(printf '%s\n' "${magick[@]}" | medians)
i=$(printf '%s\n' "${inner[@]}" | median)
printf 'previews of %s photos 4000x3000, 2 at a time, whole processes\n' "$count"
load_note
side_by_side "previews (goal <= 1.0)" "$o" "vipsthumbnail" "$v"
side_by_side "previews (goal <= 1.0)" "$o" "convert" "$m"
side_by_side "helper kept vs one a photo" "$o" "helper/picture" "$e"
printf 'inside the running program: first request to last preview %.3f s (whole process %.3f s)\n' \
    "$i" "$(cut -d' ' -f1 <<<"$o")"
side_by_side "from the thumbnail cache" "$c" "first run" "$o"
rm -rf "$work"  # the photos stay for the next run
