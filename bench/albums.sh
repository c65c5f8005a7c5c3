#!/usr/bin/env bash
# An album at once: 8 WAVs of one minute each (44.1 kHz stereo) to 128 kbit/s
# MP3s at quality High, tagged with artist and album, in the same run:
#   wav2mp3 -j 2                 against lame -q 2 one file after another (goal <= 0.55)
#                                and against two lame processes at a time (xargs -P 2; goal <= 1.03)
#   wav2mp3 -j 2 --replaygain album, each MP3 decoded and measured, against
#                                two lame processes at a time (goal <= 1.03)
#   the window's queue (2 jobs)  against wav2mp3 -j 2 (goal <= 1.05)
# and the peak memory of one job and of two. Runs alternate; medians compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
cmake --build "$build" --target wav2mp3 app_bench lame_enc mp2enc >/dev/null
wav2mp3=$build/bin/wav2mp3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/album"
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*(220+20*$i)*t)+0.1*sin(2*PI*3000*t)+0.05*random(0)|0.3*sin(2*PI*(330+20*$i)*t)+0.05*random(1):s=44100:d=60" \
    -c:a pcm_s16le "$tmp/album/track$i.wav"
done

clean() { find "$tmp/album" -name '*.mp3' -delete; rm -rf "$tmp/out"; }
lame_one() { lame --quiet -b 128 -q 2 -m j --ta "Bench Artist" --tl "Bench Album" "$1" "${1%.wav}.mp3"; }
export -f lame_one

ours=() gain=() serial=() parallel=() window=()
for r in $(seq "$runs"); do
  clean; ours+=("$(seconds "$wav2mp3" -j 2 -b 128 -q high -m joint --artist "Bench Artist" --album "Bench Album" -r "$tmp/album")")
  clean; gain+=("$(seconds "$wav2mp3" -j 2 -b 128 -q high -m joint --replaygain album --artist "Bench Artist" --album "Bench Album" -r "$tmp/album")")
  clean; serial+=("$(seconds bash -c "for f in '$tmp'/album/*.wav; do lame_one \"\$f\"; done")")
  clean; parallel+=("$(seconds bash -c "ls '$tmp'/album/*.wav | xargs -P 2 -I{} bash -c 'lame_one \"\$1\"' _ {}")")
  clean; window+=("$(QT_QPA_PLATFORM=offscreen "$build/bin/app_bench" --queue "$tmp/album" 2 1 | sed -n 's/^seconds=//p')")
done
clean

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
mem_one=$(peak "$wav2mp3" -j 1 -b 128 -q high "$tmp/album/track1.wav" "$tmp/one.mp3")
clean
mem_two=$(peak "$wav2mp3" -j 2 -b 128 -q high -r "$tmp/album")
clean

m_ours=$(median "${ours[@]}"); m_gain=$(median "${gain[@]}"); m_serial=$(median "${serial[@]}")
m_parallel=$(median "${parallel[@]}"); m_window=$(median "${window[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
printf 'wav2mp3 -j 2:            runs %s\n' "${ours[*]}"
printf 'with --replaygain album:  runs %s\n' "${gain[*]}"
printf 'lame one after another:  runs %s\n' "${serial[*]}"
printf 'lame, two at a time:     runs %s\n' "${parallel[*]}"
printf 'window queue, 2 jobs:    runs %s\n' "${window[*]}"
printf 'wav2mp3 -j 2 / lame serial:    %s (goal <= 0.55)\n' "$(ratio "$m_ours" "$m_serial")"
printf 'wav2mp3 -j 2 / lame xargs -P 2: %s (goal <= 1.03)\n' "$(ratio "$m_ours" "$m_parallel")"
printf 'wav2mp3 -j 2 --replaygain album / lame xargs -P 2: %s (goal <= 1.03)\n' "$(ratio "$m_gain" "$m_parallel")"
printf 'window queue / wav2mp3 -j 2:    %s (goal <= 1.05)\n' "$(ratio "$m_window" "$m_ours")"
printf 'peak memory: one job %s KiB, two jobs over eight files %s KiB\n' "$mem_one" "$mem_two"
