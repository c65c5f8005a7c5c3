#!/usr/bin/env bash
# What ReplayGain and the verify pass cost: the same 5-minute WAVs (44.1 kHz
# 16-bit, and 48 kHz 24-bit, which reaches the encoder as floats) through
# wav2mp3 plain, with --replaygain album, and with --verify, in the same run,
# alternating. Reports the median wall time and CPU time (user+sys) of each
# against the plain run:
#   --replaygain album / off   goal <= 1.03
#   --verify / off             goal <= 1.15
# Usage: bench/gain.sh   (BUILD_DIR=build, RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
wav2mp3=$build/bin/wav2mp3
[ -x "$wav2mp3" ] || { echo "bench/gain: $wav2mp3 missing; build first (scripts/build $build)"; exit 1; }
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/gain: $tool missing"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/lib/music.sh"
make_wav 300 "$work/5min.wav"
make_wav 300 "$work/5min24.wav" 48000 pcm_s24le

declare -A flags=([off]="" [gain]="--replaygain album" [verify]="--verify")

measure() {  # kind input -> "wall cpu"
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$wav2mp3" -b 128 -q normal ${flags[$1]} "$2" "$work/$1.mp3"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for input in 5min 5min24; do
  measure off "$work/$input.wav" >/dev/null  # warm the cache
  for kind in off gain verify; do : >"$work/$kind.t"; : >"$work/$kind.c"; done
  for i in $(seq "$runs"); do
    for kind in off gain verify; do
      read -r t c < <(measure "$kind" "$work/$input.wav")
      echo "$t" >>"$work/$kind.t"; echo "$c" >>"$work/$kind.c"
    done
  done
  echo "gain: $input.wav, CBR 128 kbit/s, $runs runs each (median)"
  for kind in off gain verify; do
    printf '  %-7s wall %6.2f s  cpu %6.2f s   [%s]\n' "$kind" "$(median <"$work/$kind.t")" \
      "$(median <"$work/$kind.c")" "$(paste -sd' ' "$work/$kind.t")"
  done
  ratio() { awk -v a="$(median <"$work/$1.$2")" -v b="$(median <"$work/off.$2")" 'BEGIN { printf "%.3f", a / b }'; }
  printf '  --replaygain album / off: wall %s, cpu %s (goal <= 1.03)\n' "$(ratio gain t)" "$(ratio gain c)"
  printf '  --verify / off:           wall %s, cpu %s (goal <= 1.15)\n' "$(ratio verify t)" "$(ratio verify c)"
done
