#!/usr/bin/env bash
# Encoder benchmark: a 5-minute 44.1 kHz 16-bit stereo WAV and a 5-minute
# 48 kHz 24-bit stereo WAV through TLameCoder (the wav2mp3 tool, which drives
# the encoder library the program uses) and through the lame command line at
# the same settings, in the same run; then VBR -V 2 beside `lame -V 2` as
# users run it (lame's defaults, its ReplayGain analysis included). Reports
# the ratio of wall times (median of several alternating runs) for each, and
# the peak resident memory for a 1-minute and a 5-minute input, which should
# not differ for a streaming encoder.
# Usage: bench/encoder.sh   (BUILD_DIR=build, RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
wav2mp3=$build/bin/wav2mp3
[ -x "$wav2mp3" ] || { echo "bench/encoder: $wav2mp3 missing; build first (scripts/build $build)"; exit 1; }
for tool in ffmpeg lame /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/encoder: $tool missing"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/lib/music.sh"
make_wav 60 "$work/1min.wav"
make_wav 300 "$work/5min.wav"
make_wav 300 "$work/5min24.wav" 48000 pcm_s24le

# Same encoding on both sides: CBR 128 kbit/s, plain stereo, libmp3lame
# quality 3 (the NORMAL preset), no CRC, the original bit (wav2mp3's defaults
# are lame's), an Info frame, and no ReplayGain analysis (the library
# computes none unless asked).
ours()  { "$wav2mp3" -b 128 -q normal -m stereo "$1" "$2"; }
peer()  { lame --silent -b 128 -q 3 -m s --noreplaygain "$1" "$2"; }
# VBR as users type it: the same audio frames on both sides.
ours_vbr() { "$wav2mp3" -V 2 "$1" "$2"; }
peer_vbr() { lame --silent -V 2 "$1" "$2"; }

measure() {  # name input -> "wall_seconds peak_kb cpu_seconds"
  local name=$1 input=$2
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" bash -c "$(declare -f ours peer ours_vbr peer_vbr); wav2mp3='$wav2mp3'; $name '$input' '$work/$name.mp3'" 
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "encoder: warming up"
measure ours "$work/5min.wav" >/dev/null
measure peer "$work/5min.wav" >/dev/null

timed() {  # input [suffix] -> medians into ours_t peer_t ours_c peer_c
  local sfx=${2:-}
  : >"$work/ours.t"; : >"$work/peer.t"; : >"$work/ours.c"; : >"$work/peer.c"
  for i in $(seq "$runs"); do
    read -r t _ c < <(measure "ours$sfx" "$1"); echo "$t" >>"$work/ours.t"; echo "$c" >>"$work/ours.c"
    read -r t _ c < <(measure "peer$sfx" "$1"); echo "$t" >>"$work/peer.t"; echo "$c" >>"$work/peer.c"
  done
  ours_t=$(median <"$work/ours.t")
  peer_t=$(median <"$work/peer.t")
  ours_c=$(median <"$work/ours.c")
  peer_c=$(median <"$work/peer.c")
}

report() {  # title [settings] [goal]
  echo "encoder: $1, ${2:-CBR 128 kbit/s, quality 3}, $runs runs each (median wall time)"
  printf '  TLameCoder (wav2mp3): %6.2f s   [%s]\n' "$ours_t" "$(paste -sd' ' "$work/ours.t")"
  printf '  lame command line:    %6.2f s   [%s]\n' "$peer_t" "$(paste -sd' ' "$work/peer.t")"
  awk -v a="$ours_t" -v b="$peer_t" -v g="${3:-1.02}" 'BEGIN { printf "  wall-time ratio TLameCoder / lame: %.3f (goal <= %s)\n", a / b, g }'
  awk -v a="$ours_c" -v b="$peer_c" 'BEGIN { printf "  CPU-time ratio (user+sys, median %.2f s / %.2f s): %.3f\n", a, b, a / b }'
}

timed "$work/5min.wav"
if cmp -s "$work/ours.mp3" "$work/peer.mp3"; then same="byte-identical"; else same="different"; fi
report "5-minute 44.1 kHz 16-bit stereo WAV"
echo "  MP3: TLameCoder $(stat -c %s "$work/ours.mp3") bytes, lame $(stat -c %s "$work/peer.mp3") bytes, $same"

timed "$work/5min24.wav"
report "5-minute 48 kHz 24-bit stereo WAV (float path)"

timed "$work/5min.wav" _vbr
tail -c +2000 "$work/ours_vbr.mp3" | cmp -s - <(tail -c +2000 "$work/peer_vbr.mp3") && same="the same audio frames" || same="different audio"
report "5-minute 44.1 kHz 16-bit stereo WAV" "VBR -V 2 against lame -V 2 (its defaults)" 0.95
echo "  MP3: TLameCoder $(stat -c %s "$work/ours_vbr.mp3") bytes, lame $(stat -c %s "$work/peer_vbr.mp3") bytes, $same"

read -r _ ours_1 _ < <(measure ours "$work/1min.wav")
read -r _ ours_5 _ < <(measure ours "$work/5min.wav")
read -r _ peer_1 _ < <(measure peer "$work/1min.wav")
read -r _ peer_5 _ < <(measure peer "$work/5min.wav")
echo "  peak RSS, TLameCoder: 1 min ${ours_1} KiB, 5 min ${ours_5} KiB"
echo "  peak RSS, lame:       1 min ${peer_1} KiB, 5 min ${peer_5} KiB"
awk -v a="$ours_1" -v b="$ours_5" 'BEGIN { printf "  TLameCoder memory growth 1 -> 5 min: %+d KiB (goal: flat)\n", b - a }'
