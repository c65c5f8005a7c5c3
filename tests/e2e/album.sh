#!/usr/bin/env bash
# End to end under Xvfb with the real program: a folder of 8 WAVs dragged
# onto the window (by tests/e2e/dragfiles, as a file manager would), encoded
# as one queue, each MP3 then read back by mutagen and TagLib. Saves a
# screenshot of the window mid-queue.
# Usage: tests/e2e/album.sh [BUILD_DIR] [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shot=${2:-/tmp/album-mid-queue.png}
cmake --build "$build" --target mp3encoder lame_enc mp2enc dragfiles taglib_read >/dev/null
source tests/e2e/xvfb.sh
copy_program "$build"
mkdir -p "$tmp/Live Album"
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -f lavfi -i "sine=f=$((200 + 40 * i)):d=60" -ac 2 -c:a pcm_s16le \
    -metadata title="Song number $i" "$tmp/Live Album/0$i Track.wav"
done
cat > "$tmp/mp3encoder.ini" <<INI
[Window]
Left=0
Top=0
[Encoder]
Jobs=2
[User]
Artist=The Example Band
Album=Live Album
Year=2024
INI

start_xvfb :96 800x400
(cd "$tmp" && ./mp3encoder) &
prog=$!
wait_window "Morvell's MP3 Encoder"

"$tmp/dragfiles" 600 100 "$tmp/Live Album" &
drag=$!
sleep 1
xdotool mousemove --sync 640 140 mousedown 1
# Several moves over the window, so it can answer the drag before the drop.
for x in 600 500 400 300 200 210 220; do xdotool mousemove --sync "$x" 100; sleep 0.2; done
sleep 0.5
xdotool mouseup 1
sleep 2
# Encode, on the window's bottom panel.
xdotool mousemove --sync 163 221 click 1
sleep 2
import -window "$win" "$shot"
for _ in $(seq 300); do
  [ "$(find "$tmp/Live Album" -name '*.mp3' | wc -l)" -eq 8 ] && ! ls -A "$tmp/Live Album" | grep -q '\.part$' && break
  sleep 0.5
done
sleep 1

# Each file's title is its own (the WAV's INFO title); the track numbers
# follow the queue, the folder walk's order, and cover 1/8 to 8/8.
status=0
tracks=()
for i in 1 2 3 4 5 6 7 8; do
  mp3="$tmp/Live Album/0$i Track.mp3"
  m=$(/usr/bin/python3 -c 'import sys, mutagen.id3 as i; t = i.ID3(sys.argv[1]); print(t["TIT2"].text[0], "|", t["TPE1"].text[0], "|", t["TDRC"].text[0], "|", t["TRCK"].text[0])' "$mp3")
  g=$("$tmp/taglib_read" "$mp3" | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); print(d["title"], "|", d["artist"], "|", d["year"], "|", d["track"])')
  echo "0$i: mutagen: $m   TagLib: $g"
  case "$m" in "Song number $i | The Example Band | 2024 | "[1-8]/8) ;; *) status=1 ;; esac
  case "$g" in "Song number $i | The Example Band | 2024 | "[1-8]) ;; *) status=1 ;; esac
  tracks+=("${m##* }")
done
[ "$(printf '%s\n' "${tracks[@]}" | sort | tr '\n' ' ')" = "1/8 2/8 3/8 4/8 5/8 6/8 7/8 8/8 " ] || status=1
echo "screenshot: $shot"
exit $status
