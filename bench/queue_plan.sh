#!/usr/bin/env bash
# A 1,000-file folder dropped on the window: the time until every file is
# probed, planned and standing in the queue's table (goal: under 2 seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
cmake --build "$build" --target app_bench lame_enc mp2enc >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/album"
ffmpeg -v error -f lavfi -i "sine=d=0.2" -ac 2 -c:a pcm_s16le "$tmp/one.wav"
for i in $(seq 1000); do cp "$tmp/one.wav" "$tmp/album/track $i.wav"; done
QT_QPA_PLATFORM=offscreen "$build/bin/app_bench" --plan "$tmp/album" "$runs"
