#!/usr/bin/env bash
# The whole Encode command of the window (a 5-minute 44.1 kHz stereo WAV to an
# MP3 tagged with seven fields and a 2000x1000 cover shrunk to 500x250) beside
# the lame command line with the same bit rate, quality, mode, tags and cover,
# in the same run. Runs alternate; the medians and their ratio are printed.
# Goal: ratio at most 1.02 (the encoding is libmp3lame's on both sides).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
cmake --build "$build" --target app_bench lame_enc mp2enc >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)+0.05*random(0)|0.3*sin(2*PI*554*t)+0.1*sin(2*PI*5000*t)+0.05*random(1):s=44100:d=300" \
  -c:a pcm_s16le "$tmp/in.wav"
/usr/bin/convert -size 2000x1000 gradient:navy-gold -quality 90 "$tmp/cover.jpg"

ours=()
theirs=()
for i in $(seq "$runs"); do
  t=$("$build/bin/app_bench" "$tmp/in.wav" "$tmp/ours.mp3" "$tmp/cover.jpg" 1 | sed -n 's/^seconds=//p')
  ours+=("$t")
  s=$(date +%s.%N)
  # High quality is libmp3lame's -q 2 in our library; no Info frame (-t) and no
  # ReplayGain analysis (the command line's default, not the library's), as ours.
  lame --quiet -b 128 -q 2 -m j -t --noreplaygain --id3v2-only \
    --tt "Bench Title" --ta "Bench Artist" --tl "Bench Album" --ty 2024 --tg Rock \
    --tc "Bench comment" --ti "$tmp/cover.jpg" "$tmp/in.wav" "$tmp/lame.mp3"
  e=$(date +%s.%N)
  theirs+=("$(awk -v a="$s" -v b="$e" 'BEGIN {printf "%.4f", b - a}')")
done

m_ours=$(median "${ours[@]}")
m_lame=$(median "${theirs[@]}")
printf 'app encode (window, tag, cover): runs %s\n' "${ours[*]}"
printf 'lame (same tags and cover):      runs %s\n' "${theirs[*]}"
printf 'median seconds: app %.3f, lame %.3f, ratio %.3f (goal <= 1.02)\n' \
  "$m_ours" "$m_lame" "$(awk -v a="$m_ours" -v b="$m_lame" 'BEGIN {print a / b}')"
