#!/usr/bin/env bash
# One copy of the audio: a ten-minute WAV (44.1 kHz stereo) to a 192 kbit/s
# MP3 tagged with a cover picture, by wav2mp3.
#   peak disk space taken during the run / the finished MP3's size (goal <= 1.05),
#     the files in the output folder and the temporary folder sampled every 2 ms
#   time of the tagged encode / the same encode untagged (goal <= 1.02)
# Runs alternate; medians compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
cmake --build "$build" --target wav2mp3 lame_enc mp2enc >/dev/null
wav2mp3=$(realpath "$build/bin/wav2mp3")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out" "$tmp/scratch"
ffmpeg -v error -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*3000*t)+0.05*random(0)|0.3*sin(2*PI*330*t)+0.05*random(1):s=44100:d=600" \
  -c:a pcm_s16le "$tmp/in/long.wav"
ffmpeg -v error -f lavfi -i "testsrc2=s=1200x1200" -frames:v 1 "$tmp/in/cover.jpg"
tags=(--artist "Bench Artist" --album "Bench Album" --title "Long" --cover "$tmp/in/cover.jpg")

# The largest total of the output folder and the run's scratch folder while
# the command runs, in bytes.
peak_bytes() {
  TMPDIR="$tmp/scratch" "$@" >/dev/null 2>&1 &
  local pid=$!
  /usr/bin/python3 - "$pid" "$tmp/out" "$tmp/scratch" <<'PY'
import os, sys, time
pid, folders = int(sys.argv[1]), sys.argv[2:]
peak = 0
while True:
    total = 0
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except OSError:
                pass
    peak = max(peak, total)
    # The run is the shell's child: it is over once its process is a zombie
    # or gone.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
    except OSError:
        break
    time.sleep(0.002)
print(peak)
PY
  wait "$pid"
}

rm -f "$tmp/out/"*
peak=$(peak_bytes "$wav2mp3" -b 192 "${tags[@]}" "$tmp/in/long.wav" "$tmp/out/long.mp3")
final=$(stat -c %s "$tmp/out/long.mp3")

tagged=() plain=()
for r in $(seq "$runs"); do
  tagged+=("$(seconds "$wav2mp3" -b 192 "${tags[@]}" "$tmp/in/long.wav" "$tmp/out/tagged.mp3")")
  plain+=("$(seconds "$wav2mp3" -b 192 "$tmp/in/long.wav" "$tmp/out/plain.mp3")")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
printf 'peak disk %s bytes, final MP3 %s bytes\n' "$peak" "$final"
printf 'tagged runs %s\nplain runs  %s\n' "${tagged[*]}" "${plain[*]}"
printf 'peak disk / final size: %s (goal <= 1.05)\n' "$(ratio "$peak" "$final")"
printf 'tagged / untagged time: %s (goal <= 1.02)\n' "$(ratio "$(median "${tagged[@]}")" "$(median "${plain[@]}")")"
