#!/usr/bin/env bash
# One long file on two cores: a 10-minute WAV (MINUTES="10 60" adds an
# hour), 44.1 kHz stereo, at CBR 128 and -V 2, in the same run:
#   wav2mp3 -j 2 (regions)  against wav2mp3 -j 1 (one stream)  goal <= 0.6 of the time
#   its size                against -j 1's                     goal <= +1 % CBR, +3 % VBR
#   wav2mp3 on one core (regions on one thread, the default there)
#                           against -j 1                       its CPU time: the regions' cost
#   and lame beside them, for scale.
# Runs alternate; medians compared. The load average is printed with the
# results: on a shared machine the wall-time ratio holds only when it is
# low; the CPU time (user + system) shows what the regions cost on top.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
. bench/lib/music.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
minutes=${MINUTES:-10}
cmake --build "$build" --target wav2mp3 lame_enc >/dev/null
wav2mp3=$build/bin/wav2mp3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# wall and CPU seconds of a command, "wall cpu"
timed() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%s %.2f\n", $1, $2 + $3}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
growth() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.2f %%", (a / b - 1) * 100}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for m in $minutes; do
  wav=$tmp/long$m.wav
  make_wav $((m * 60)) "$wav"
  for mode in "-b 128" "-V 2"; do
    one=() two=() peer=() cpu_one=() cpu_two=() cpu_core=()
    for r in $(seq "$runs"); do
      # shellcheck disable=SC2086
      read -r w c < <(timed "$wav2mp3" -j 1 $mode "$wav" "$tmp/one.mp3"); one+=("$w"); cpu_one+=("$c")
      # shellcheck disable=SC2086
      read -r w c < <(timed "$wav2mp3" -j 2 $mode "$wav" "$tmp/two.mp3"); two+=("$w"); cpu_two+=("$c")
      # shellcheck disable=SC2086
      read -r w c < <(timed taskset -c 0 "$wav2mp3" $mode "$wav" "$tmp/core.mp3"); cpu_core+=("$c")
      # shellcheck disable=SC2086
      peer+=("$(seconds lame --quiet $mode "$wav" "$tmp/lame.mp3")")
    done
    m_one=$(median "${one[@]}"); m_two=$(median "${two[@]}"); m_peer=$(median "${peer[@]}")
    c_one=$(median "${cpu_one[@]}"); c_two=$(median "${cpu_two[@]}"); c_core=$(median "${cpu_core[@]}")
    goal=$([ "$mode" = "-b 128" ] && echo "+1 %" || echo "+3 %")
    printf '%s min, %s:\n' "$m" "$mode"
    printf '  wav2mp3 -j 1: %s s   -j 2: %s s   lame: %s s\n' "$m_one" "$m_two" "$m_peer"
    printf '  -j 2 / -j 1: %s (goal <= 0.6)   -j 2 / lame: %s\n' "$(ratio "$m_two" "$m_one")" "$(ratio "$m_two" "$m_peer")"
    printf '  CPU seconds -j 1: %s   -j 2: %s (%s)   one core: %s (%s)\n' "$c_one" "$c_two" \
      "$(ratio "$c_two" "$c_one")" "$c_core" "$(ratio "$c_core" "$c_one")"
    cmp -s "$tmp/core.mp3" "$tmp/two.mp3" || echo "  one core and -j 2 wrote different bytes"
    printf '  size -j 2 against -j 1: %s (goal <= %s)\n' \
      "$(growth "$(stat -c %s "$tmp/two.mp3")" "$(stat -c %s "$tmp/one.mp3")")" "$goal"
  done
  rm -f "$wav"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
