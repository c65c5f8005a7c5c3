#!/usr/bin/env bash
# A 60-minute disc image (44.1 kHz stereo) split by its cue sheet into 15
# tracks of 4 minutes, against the same 15 tracks as separate WAVs, both with
# wav2mp3 -j (one job per core) in the same run (goal <= 1.05): reading a
# track out of the image must cost no more than reading its own file.
# Runs alternate; medians compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
jobs=${JOBS:-$(nproc)}
cmake --build "$build" --target wav2mp3 lame_enc >/dev/null
wav2mp3=$build/bin/wav2mp3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/image" "$tmp/files"
ffmpeg -v error -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*3000*t)+0.05*random(0)|0.3*sin(2*PI*330*t)+0.05*random(1):s=44100:d=3600" \
  -c:a pcm_s16le "$tmp/image/Album.wav"
{
  echo 'PERFORMER "Bench Artist"'
  echo 'TITLE "Bench Album"'
  echo 'FILE "Album.wav" WAVE'
  for i in $(seq 1 15); do
    printf '  TRACK %02d AUDIO\n    TITLE "Track %02d"\n    INDEX 01 %02d:00:00\n' "$i" "$i" $(((i - 1) * 4))
  done
} >"$tmp/image/Album.cue"
for i in $(seq 1 15); do
  ffmpeg -v error -ss $(((i - 1) * 240)) -t 240 -i "$tmp/image/Album.wav" -c:a pcm_s16le \
    "$tmp/files/$(printf '%02d - Track %02d' "$i" "$i").wav"
done

clean() { find "$tmp" -name '*.mp3' -delete; }
split=() separate=()
for r in $(seq "$runs"); do
  clean; split+=("$(seconds "$wav2mp3" -j "$jobs" -b 192 "$tmp/image/Album.cue")")
  clean; separate+=("$(seconds "$wav2mp3" -j "$jobs" -b 192 --artist "Bench Artist" --album "Bench Album" -r "$tmp/files")")
done
clean

m_split=$(median "${split[@]}"); m_separate=$(median "${separate[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
printf 'image split by its sheet (-j %s): runs %s\n' "$jobs" "${split[*]}"
printf '15 separate WAVs (-j %s):         runs %s\n' "$jobs" "${separate[*]}"
printf 'split / separate: %s (goal <= 1.05)\n' "$(ratio "$m_split" "$m_separate")"
