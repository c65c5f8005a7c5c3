#!/usr/bin/env bash
# A 1,000-file folder dropped on the window, half of the WAVs carrying RIFF
# INFO tags (so reading each file's own tags is measured too): the time until
# every file is probed, planned and painted in the queue's table (goal: under
# 2 seconds), and the longest the window's event loop stood still meanwhile,
# the largest gap between ticks of a 10 ms timer (goal: at most 100 ms).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
cmake --build "$build" --target app_bench lame_enc mp2enc >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/album"
ffmpeg -v error -f lavfi -i "sine=d=0.2" -ac 2 -c:a pcm_s16le "$tmp/one.wav"
ffmpeg -v error -f lavfi -i "sine=d=0.2" -ac 2 -c:a pcm_s16le -metadata title="Bench Title" \
  -metadata artist="Bench Artist" -metadata album="Bench Album" -metadata date=2024 -metadata genre=Rock \
  "$tmp/tagged.wav"
for i in $(seq 1000); do
  if ((i % 2)); then cp "$tmp/tagged.wav" "$tmp/album/track $i.wav"; else cp "$tmp/one.wav" "$tmp/album/track $i.wav"; fi
done
out=$(QT_QPA_PLATFORM=offscreen "$build/bin/app_bench" --plan "$tmp/album" "$runs")
printf '%s\n' "$out"
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
shown=$(printf '%s\n' "$out" | sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' | median)
stall=$(printf '%s\n' "$out" | sed -n 's/.*stall_ms=\([0-9]*\).*/\1/p' | sort -g | tail -1)
printf 'median seconds from drop to table shown: %s (goal < 2); longest stall %s ms (goal <= 100)\n' "$shown" "$stall"
