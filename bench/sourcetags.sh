#!/usr/bin/env bash
# What reading the sources' own tags and pictures costs an album run: 8 FLACs
# of one minute (44.1 kHz stereo), each tagged and carrying the album's 1 MB
# JPEG front cover, to 128 kbit/s MP3s with wav2mp3 -j 2, against the same
# run with --no-source-tags (goal <= 1.01). Runs alternate; medians compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
cmake --build "$build" --target wav2mp3 lame_enc mp2enc >/dev/null
wav2mp3=$build/bin/wav2mp3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/album"
# Noise does not compress: a 1200 x 1200 picture at this quality is about 1 MB.
ffmpeg -v error -f lavfi -i "nullsrc=s=1200x1200,geq=random(1)*255:128:128" -frames:v 1 -q:v 2 "$tmp/cover.jpg"
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*(220+20*$i)*t)+0.05*random(0)|0.3*sin(2*PI*(330+20*$i)*t)+0.05*random(1):s=44100:d=60" \
    -c:a pcm_s16le "$tmp/track$i.wav"
  flac -s -f -o "$tmp/album/track$i.flac" --tag=TITLE="Track $i" --tag=ARTIST="Bench Artist" \
    --tag=ALBUM="Bench Album" --tag=TRACKNUMBER=$i --tag=TRACKTOTAL=8 --tag=DATE=2024 \
    --picture="3||Front||$tmp/cover.jpg" "$tmp/track$i.wav"
done
printf 'picture: %s bytes in each of 8 FLACs\n' "$(stat -c %s "$tmp/cover.jpg")"

clean() { find "$tmp/album" -name '*.mp3' -delete; }

with=() without=()
for r in $(seq "$runs"); do
  clean; with+=("$(seconds "$wav2mp3" -j 2 -b 128 -r "$tmp/album")")
  clean; without+=("$(seconds "$wav2mp3" -j 2 -b 128 --no-source-tags -r "$tmp/album")")
done
clean

printf 'with source tags:     runs %s\n' "${with[*]}"
printf -- '--no-source-tags:     runs %s\n' "${without[*]}"
printf 'source tags / none:   %s (goal <= 1.01)\n' \
  "$(awk -v a="$(median "${with[@]}")" -v b="$(median "${without[@]}")" 'BEGIN {printf "%.3f", a / b}')"
