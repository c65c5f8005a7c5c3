#!/usr/bin/env bash
# End to end under Xvfb with the real program: a two-disc album (CD1 and CD2,
# six WAVs each, every other one with its own INFO title) restored from the
# settings file as the queued folder, edited in the queue's table from the
# keyboard (one title, the artist of the second disc's six rows at once, one
# track number), encoded, and every MP3 read back by mutagen. Screenshots of
# the table mid-run go to OUT_DIR.
# Usage: tests/e2e/two_discs.sh [BUILD_DIR] [OUT_DIR] [SCALE] [dark]
#   SCALE: QT_SCALE_FACTOR (1 or 2). "dark": the dark palette a user of this
#   desktop sets with qt6ct (Debian package qt6ct): its "darker" scheme and
#   the Fusion style, at the desktop's usual 9 pt font.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-/tmp/two-discs}
scale=${3:-1}
palette=${4:-}
mkdir -p "$out"
cmake --build "$build" --target mp3encoder lame_enc mp2enc >/dev/null
source tests/e2e/xvfb.sh
copy_program "$build"
album=$tmp/music/Live
for d in 1 2; do
  mkdir -p "$album/CD$d"
  for t in 1 2 3 4 5 6; do
    meta=()
    [ $((t % 2)) -eq 1 ] && meta=(-metadata "title=Song $d.$t (from the file)")
    ffmpeg -v error -f lavfi -i "sine=f=$((200 + 40 * t)):d=30" -ac 2 -c:a pcm_s16le "${meta[@]}" \
      "$album/CD$d/0$t Track.wav"
  done
done
cat > "$tmp/mp3encoder.ini" <<INI
[Window]
Left=0
Top=0
[Encoder]
BitRate=10
Jobs=1
[Files]
InPath=$tmp/music
InFile=Live
QueueFolder=$album
[User]
Artist=The Example Band
AlbumArtist=The Example Band
Album=Live at the Example
Year=2024
Genre=Rock
Comment=
INI

theme=()
if [ "$palette" = dark ]; then
  mkdir -p "$tmp/config/qt6ct"
  cat > "$tmp/config/qt6ct/qt6ct.conf" <<CONF
[Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
style=Fusion
[Fonts]
general="DejaVu Sans,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
CONF
  theme=(QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$tmp/config")
fi

start_xvfb ":9$((RANDOM % 9))" 1920x1200
(cd "$tmp" && exec env QT_SCALE_FACTOR="$scale" "${theme[@]}" ./mp3encoder) &
prog=$!
wait_window "Morvell's MP3 Encoder"
xdotool windowsize --sync "$win" $((860 * scale)) $((520 * scale)) || true
sleep 1
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
key() { xdotool key --clearmodifiers --delay 60 "$@"; sleep 0.2; }
typ() { xdotool type --delay 20 "$1"; sleep 0.2; }

# Into the table (the first row's file cell), then by keys only.
read -r tx ty < <(printf '%s %s\n' $((60 * scale)) $((125 * scale)))
xdotool mousemove --sync "$tx" "$ty" click 1
sleep 0.3
key ctrl+Home
# Row 2's title.
key Down Right Right
typ "Intro (edited)"
key Return
# Rows 7 to 12: the artist, typed once for the six.
key Down Down Down Down Down Right
key shift+Down shift+Down shift+Down shift+Down shift+Down
typ "The Example Band & Guests"
key Return
# Row 12's track, typed.
key ctrl+End Left
typ "12/12"
key Return
sleep 0.5
import -window "$win" "$out/queue-edited.png"

# Encode (the bottom panel's left button), then the table mid-run.
xdotool mousemove --sync $((380 * scale)) $((499 * scale)) click 1
for _ in $(seq 40); do
  ls "$album"/CD1/*.mp3 >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1.5
import -window "$win" "$out/queue-running.png"
for _ in $(seq 300); do
  [ "$(find "$album" -name '*.mp3' | wc -l)" -eq 12 ] && ! find "$album" -name '*.part*' | grep -q . && break
  sleep 0.5
done
sleep 1
import -window "$win" "$out/queue-done.png"

status=0
for d in 1 2; do
  for t in 1 2 3 4 5 6; do
    mp3="$album/CD$d/0$t Track.mp3"
    got=$(/usr/bin/python3 - "$mp3" <<'PY'
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
def f(k):
    return str(t[k].text[0]) if k in t else "-"
print(" | ".join(f(k) for k in ("TIT2", "TPE1", "TPE2", "TALB", "TRCK", "TPOS")))
PY
)
    title="0$t Track"
    [ $((t % 2)) -eq 1 ] && title="Song $d.$t (from the file)"
    [ "$d$t" = 12 ] && title="Intro (edited)"
    artist="The Example Band"
    [ "$d" = 2 ] && artist="The Example Band & Guests"
    track="$t/6"
    [ "$d$t" = 26 ] && track="12/12"
    want="$title | $artist | The Example Band | Live at the Example | $track | $d/2"
    if [ "$got" = "$want" ]; then echo "ok   CD$d/0$t: $got"; else echo "FAIL CD$d/0$t: $got (want $want)"; status=1; fi
  done
done
echo "screenshots in $out"
exit $status
