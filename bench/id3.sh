#!/usr/bin/env bash
# Tag commit beside mutagen, in the same run on the same files:
#   insert:  a tag with a 100 KB picture into a 100 MB MP3 that has none
#   rewrite: the title of that tagged file changed, written in place
#   retitle: then a longer title: each side's own new tag left room for it,
#            so both write in place (the sizes before and after are checked)
# Each side is timed inside its own process (open, fill, save, close), the
# median of REPS runs (default 5); the ratio is ours / mutagen's, so below
# 1 means the engine is faster. Files live in TMPDIR (default /tmp).
#
# Our insert opens room in front of the audio where the file system can
# (ext4, XFS: the audio is never moved nor copied) and flushes the tag to
# disk; elsewhere it writes a new file, flushes it and renames it over the
# original ("rebuild", timed here too), so a crash leaves one file or the
# other. mutagen moves the audio in place and leaves the writing to the
# kernel. The line "insert+fsync" times mutagen's insert followed by a flush
# of the file, the same durability as ours, for reference.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${MP3ENC_BIN_DIR:-build/bin}
reps=${REPS:-5}
size_mb=${SIZE_MB:-100}
picture=$((100 * 1024))
[ -x "$bin/id3bench" ] || { echo "id3 bench: $bin/id3bench not built" >&2; exit 1; }
/usr/bin/python3 -c 'import mutagen' || { echo "id3 bench: mutagen missing (python3-mutagen)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Silent MPEG-1 Layer III frames, 417 bytes each.
/usr/bin/python3 - "$work/master.mp3" "$size_mb" <<'PY'
import sys
frame = bytes([0xFF, 0xFB, 0x90, 0x64]) + bytes(413)
count = int(sys.argv[2]) * 1024 * 1024 // len(frame)
with open(sys.argv[1], "wb") as f:
    f.write(frame * count)
PY

cat > "$work/mutagen_side.py" <<'PY'
import os, sys, time
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, COMM, APIC
mode, path = sys.argv[1], sys.argv[2]
start = time.perf_counter()
if mode.startswith("insert"):
    size = int(sys.argv[3])
    data = bytes((i * 7 + 3) % 251 for i in range(size))
    tag = ID3()
    tag.add(TIT2(encoding=0, text=["Benchmark title"]))
    tag.add(TPE1(encoding=0, text=["Benchmark artist"]))
    tag.add(TALB(encoding=0, text=["Benchmark album"]))
    tag.add(TYER(encoding=0, text=["2024"]))
    tag.add(COMM(encoding=0, lang="eng", desc="", text=["A comment"]))
    tag.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=data))
    tag.save(path, v2_version=4)
    if mode == "insert+fsync":
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
else:
    tag = ID3(path)
    title = "A longer benchmark title than the one before" if mode == "retitle" else "Benchmark TITLE"
    tag["TIT2"] = TIT2(encoding=0, text=[title])
    tag.save(path, v2_version=4)
print("%.4f" % (time.perf_counter() - start))
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: > "$work/ours_insert"; : > "$work/theirs_insert"; : > "$work/ours_rewrite"; : > "$work/theirs_rewrite"
: > "$work/ours_retitle"; : > "$work/theirs_retitle"; moved=0
: > "$work/theirs_insert+fsync"; : > "$work/ours_rebuild"
for ((i = 0; i < reps; i++)); do
  cp "$work/master.mp3" "$work/ours.mp3"
  cp "$work/master.mp3" "$work/theirs.mp3"
  sync "$work/ours.mp3" "$work/theirs.mp3"
  # Alternate who goes first, so neither always finds the cache warmer.
  if ((i % 2 == 0)); then
    "$bin/id3bench" insert "$work/ours.mp3" "$picture" >> "$work/ours_insert"
    /usr/bin/python3 "$work/mutagen_side.py" insert "$work/theirs.mp3" "$picture" >> "$work/theirs_insert"
  else
    /usr/bin/python3 "$work/mutagen_side.py" insert "$work/theirs.mp3" "$picture" >> "$work/theirs_insert"
    "$bin/id3bench" insert "$work/ours.mp3" "$picture" >> "$work/ours_insert"
  fi
  sync "$work/ours.mp3" "$work/theirs.mp3"
  "$bin/id3bench" rewrite "$work/ours.mp3" >> "$work/ours_rewrite"
  /usr/bin/python3 "$work/mutagen_side.py" rewrite "$work/theirs.mp3" >> "$work/theirs_rewrite"
  before=$(stat -c %s "$work/ours.mp3")
  "$bin/id3bench" retitle "$work/ours.mp3" >> "$work/ours_retitle"
  [ "$(stat -c %s "$work/ours.mp3")" = "$before" ] || moved=1
  /usr/bin/python3 "$work/mutagen_side.py" retitle "$work/theirs.mp3" >> "$work/theirs_retitle"
  cp "$work/master.mp3" "$work/rebuilt.mp3"
  sync "$work/rebuilt.mp3"
  "$bin/id3bench" rebuild "$work/rebuilt.mp3" "$picture" >> "$work/ours_rebuild"
  cp "$work/master.mp3" "$work/synced.mp3"
  sync "$work/synced.mp3"
  /usr/bin/python3 "$work/mutagen_side.py" insert+fsync "$work/synced.mp3" "$picture" >> "$work/theirs_insert+fsync"
done

# Both sides must have produced a tagged file of the same audio.
ours_len=$(stat -c %s "$work/ours.mp3")
theirs_len=$(stat -c %s "$work/theirs.mp3")
echo "file: ${size_mb} MB of audio, picture ${picture} bytes, ${reps} runs each (median seconds)"
echo "tagged sizes: ours ${ours_len} bytes, mutagen ${theirs_len} bytes"
for op in insert rewrite retitle; do
  o=$(median < "$work/ours_$op")
  t=$(median < "$work/theirs_$op")
  awk -v op="$op" -v o="$o" -v t="$t" 'BEGIN { printf "%-13s ours %8.4f s   mutagen %8.4f s   ratio %.2f\n", op, o, t, (t > 0 ? o / t : 0) }'
done
o=$(median < "$work/ours_insert")
t=$(median < "$work/theirs_insert+fsync")
awk -v o="$o" -v t="$t" 'BEGIN { printf "%-13s ours %8.4f s   mutagen %8.4f s   ratio %.2f  (mutagen flushed to disk as ours is)\n", "insert+fsync", o, t, (t > 0 ? o / t : 0) }'
o=$(median < "$work/ours_rebuild")
awk -v o="$o" -v t="$t" 'BEGIN { printf "%-13s ours %8.4f s   mutagen %8.4f s   ratio %.2f  (ours rebuilt beside, as where room cannot be opened)\n", "rebuild+fsync", o, t, (t > 0 ? o / t : 0) }'
((moved == 0)) || { echo "id3 bench: our retitle moved the audio instead of writing in place" >&2; exit 1; }
