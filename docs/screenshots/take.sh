#!/usr/bin/env bash
# Takes the README's screenshots of the real program under Xvfb: one per page.
# Usage: docs/screenshots/take.sh [BUILD_DIR]   (needs Xvfb, xdotool, ImageMagick)
# The program runs from a copy of its folder with a settings file of sample
# values, so the build's own settings file is not touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=docs/screenshots
source tests/e2e/xvfb.sh
copy_program "$build"
mkdir -p "$tmp/music"
ffmpeg -v error -f lavfi -i "sine=d=1" -ac 2 -c:a pcm_s16le "$tmp/music/Morning Song.wav"
# A 4:3 cover, which the User Tags page previews in its own proportions.
ffmpeg -v error -f lavfi -i "testsrc=size=400x300" -frames:v 1 "$tmp/music/cover.jpg"
cat > "$tmp/mp3encoder.ini" <<INI
[Window]
Left=0
Top=0
[Encoder]
MpegVersion=0
BitRate=10
Quality=0
Channel=1
Original=1
[Files]
InPath=music
InFile=Morning Song.wav
[User]
Title=Morning Song
Artist=The Example Band
Album=Sample Album
Year=2024
Genre=Pop
Composer=A. Composer
Comment=Morvell's MP3 Encoder
TagImage=$tmp/music/cover.jpg
INI

start_xvfb :97 640x400
(cd "$tmp" && ./mp3encoder) &
prog=$!
wait_window "Morvell's MP3 Encoder"
sleep 1
# The window stands at 0,0; the three tabs are clicked where they are drawn.
import -window "$win" "$out/encode.png"
xdotool mousemove --sync 100 12 click 1
sleep 0.5
import -window "$win" "$out/tags.png"
xdotool mousemove --sync 190 12 click 1
sleep 0.5
import -window "$win" "$out/settings.png"
echo "screenshots in $out"
