#!/usr/bin/env bash
# One folder of many short WAVs (0.2 s, 44.1 kHz stereo) converted for real
# by wav2mp3 -r -j 2: 1,000 files against 4,000. The time per file must not
# grow with the folder (goal: ratio of the per-file times <= 1.15), which a
# step that reads the whole folder for each file (a side-file sweep, a cover
# search) would break. Also with --replaygain album, where the folder is one
# album of 4,000 files whose MP3s all wait for its last one. GAINS="off" or
# "album" runs one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-1}
cmake --build "$build" --target wav2mp3 lame_enc mp2enc >/dev/null
wav2mp3=$build/bin/wav2mp3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -f lavfi -i "sine=d=0.2" -ac 2 -c:a pcm_s16le "$tmp/one.wav"
make_folder() {  # COUNT
  rm -rf "$tmp/many"
  mkdir -p "$tmp/many"
  for i in $(seq "$1"); do cp "$tmp/one.wav" "$tmp/many/track $i.wav"; done
}

declare -A per_file
for gain in ${GAINS:-off album}; do
  for count in 1000 4000; do
    make_folder "$count"
    times=()
    for r in $(seq "$runs"); do
      find "$tmp/many" -name '*.mp3' -delete
      times+=("$(seconds "$wav2mp3" -j 2 -b 128 --replaygain "$gain" -r "$tmp/many")")
      [ "$(find "$tmp/many" -name '*.mp3' | wc -l)" -eq "$count" ] || { echo "bench/many.sh: not every MP3 was written" >&2; exit 1; }
    done
    t=$(median "${times[@]}")
    per_file[$gain.$count]=$(awk -v t="$t" -v n="$count" 'BEGIN {printf "%.5f", t / n}')
    printf 'replaygain %-5s %4d files: %s s (%s s per file)\n' "$gain" "$count" "$t" "${per_file[$gain.$count]}"
  done
  printf 'replaygain %-5s per-file time, 4,000 / 1,000: %s (goal <= 1.15)\n' "$gain" \
    "$(awk -v a="${per_file[$gain.4000]}" -v b="${per_file[$gain.1000]}" 'BEGIN {printf "%.3f", a / b}')"
done
