"""mutagen's side of the ID3 peer tests (run with Debian's /usr/bin/python3).

  mutagen_peer.py expect FILE JSON   compare the tag mutagen reads with JSON
  mutagen_peer.py write FILE JSON    write a tag described by JSON with mutagen
  mutagen_peer.py dump FILE          print what mutagen reads, as JSON
  mutagen_peer.py check-dump FILE    compare id3dump's JSON (stdin) with mutagen
  mutagen_peer.py values FILE        print the frames as players built on
                                     mutagen see them (translated to 2.4)
  mutagen_peer.py kept BM BT AM AT CHANGED EXPECT
                                     compare a file before and after a commit
                                     as mutagen (BM, AM: "values" output) and
                                     TagLib (BT, AT: taglib_read output) read
                                     it: see kept() below

A tag description is {"version": 3|4, "padding": N, "encoding": 0-3,
"frames": [...]}, each frame one of
  ["TIT2", "text", ...]                  a text frame with its values
  ["COMM", "lang", "desc", "text"]       a comment
  ["APIC", "mime", type, "desc", size]   a picture of size bytes (pattern bytes)
  ["TXXX", "desc", "text"]
Frames are compared in order, with translate=False so the frames are those
in the file. Exit status 0 when everything matches; the differences are
printed otherwise.
"""
import json
import sys

from mutagen.id3 import APIC, COMM, ID3, TXXX, Frames


def picture_bytes(size):
    return bytes((i * 7 + 3) % 251 for i in range(size))


def describe(tag):
    frames = []
    for frame in tag.values():
        fid = frame.FrameID
        if fid == "COMM":
            frames.append(["COMM", frame.lang, frame.desc, "\0".join(frame.text)])
        elif fid == "APIC":
            frames.append(["APIC", frame.mime, int(frame.type), frame.desc, len(frame.data)])
        elif fid == "TXXX":
            frames.append(["TXXX", frame.desc, "\0".join(frame.text)])
        elif fid.startswith("T"):
            frames.append([fid] + [str(t) for t in frame.text])
        else:
            frames.append([fid])
    return frames


def load(path):
    return ID3(path, translate=False)


def expect(path, wanted):
    tag = load(path)
    problems = []
    if "version" in wanted and tag.version[1] != wanted["version"]:
        problems.append("version %r, expected 2.%d" % (tag.version, wanted["version"]))
    got = describe(tag)
    want = [list(f) for f in wanted["frames"]]
    if sorted(map(json.dumps, got)) != sorted(map(json.dumps, want)):
        problems.append("frames differ:\n  mutagen: %s\n  expected: %s" % (json.dumps(got, ensure_ascii=False),
                                                                         json.dumps(want, ensure_ascii=False)))
    if "year" in wanted:
        # What players built on mutagen see: TYER translated to TDRC.
        translated = ID3(path)
        date = str(translated["TDRC"].text[0]) if "TDRC" in translated else None
        if date != wanted["year"]:
            problems.append("TDRC %r after translation, expected %r" % (date, wanted["year"]))
    for p in problems:
        print(p)
    return 1 if problems else 0


def write(path, wanted):
    tag = ID3()
    encoding = wanted.get("encoding", 3)
    for f in wanted["frames"]:
        fid = f[0]
        if fid == "COMM":
            tag.add(COMM(encoding=encoding, lang=f[1], desc=f[2], text=[f[3]]))
        elif fid == "APIC":
            tag.add(APIC(encoding=encoding, mime=f[1], type=f[2], desc=f[3], data=picture_bytes(f[4])))
        elif fid == "TXXX":
            tag.add(TXXX(encoding=encoding, desc=f[1], text=[f[2]]))
        else:
            tag.add(Frames[fid](encoding=encoding, text=list(f[1:])))
    padding = wanted.get("padding", 0)
    tag.save(path, v2_version=wanted.get("version", 4), padding=lambda info: padding)
    return 0


def check_dump(path, dump):
    tag = load(path)
    problems = []
    v2 = dump.get("id3v2")
    if v2 is None:
        problems.append("id3dump shows no ID3v2 tag")
    else:
        if v2["version"] != "2.%d.%d" % (tag.version[1], tag.version[2]):
            problems.append("version %s, mutagen reads %r" % (v2["version"], tag.version))
        shown = []
        for f in v2["frames"]:
            if f["id"] == "COMM":
                shown.append(["COMM", f["language"], f["description"], f["text"]])
            elif f["id"] == "APIC":
                shown.append(["APIC", f["mimeType"], f["pictureType"], f["description"], f["pictureSize"]])
            elif f["id"] == "TXXX":
                shown.append(["TXXX", f["description"], f["text"]])
            elif f["id"].startswith("T"):
                shown.append([f["id"]] + f["text"].split("\0"))
            else:
                shown.append([f["id"]])
        got = describe(tag)
        if sorted(map(json.dumps, got)) != sorted(map(json.dumps, shown)):
            problems.append("frames differ:\n  mutagen: %s\n  id3dump: %s" % (json.dumps(got, ensure_ascii=False),
                                                                            json.dumps(shown, ensure_ascii=False)))
    for p in problems:
        print(p)
    return 1 if problems else 0


def frame_values(frame):
    """A frame's content, comparable across encodings and versions."""
    if isinstance(frame, APIC):
        return [frame.mime, int(frame.type), frame.desc, len(frame.data)]
    if hasattr(frame, "people"):
        return [list(p) for p in frame.people]
    if hasattr(frame, "url"):
        return [frame.url]
    if hasattr(frame, "text"):
        return [str(t) for t in frame.text]
    return [repr(frame)]


def values(path):
    tag = ID3(path)
    frames = {key: frame_values(frame) for key, frame in tag.items()}
    year = str(tag["TDRC"].text[0])[:4] if "TDRC" in tag else ""
    return {"frames": frames, "year": year}


def timestamp(value):
    # mutagen builds a TDRC from TIME with seconds (23:59:00); the time
    # itself, 23:59, is what the file held.
    return value[:-3] if len(value) == 19 and value.endswith(":00") else value


PROPERTY_OF = {"TIT2": "TITLE", "TPE1": "ARTIST", "TALB": "ALBUM", "TCOM": "COMPOSER"}


def kept(before_m, before_t, after_m, after_t, changed, expect):
    """Every frame mutagen read before is there after with its values, every
    property and frame TagLib read before likewise (the IDs named in changed
    excepted), the frames in expect read as given, and both read the same
    year, the one the file had."""
    problems = []
    for key, was in before_m["frames"].items():
        if key.split(":")[0] in changed:
            continue
        now = after_m["frames"].get(key)
        if key == "TDRC" and now is not None:
            was, now = [timestamp(v) for v in was], [timestamp(v) for v in now]
        if now != was:
            problems.append("mutagen: %s was %r, now %r" % (key, was, now))
    skipped = {PROPERTY_OF.get(c, c) for c in changed}
    for key, was in before_t["properties"].items():
        now = after_t["properties"].get(key, [])
        # TagLib drops the day of a 2.2 tag (TDA); a date may have become
        # more precise, never less.
        same = (lambda w: any(n.startswith(w) for n in now)) if key == "DATE" else (lambda w: w in now)
        if key not in skipped and not all(same(w) for w in was):
            problems.append("TagLib: property %s was %r, now %r" % (key, was, now))
    # TagLib keeps TDAT and TIME of a 2.3 tag beside the TDRC it makes of
    # them; they are in TDRC now (the DATE property above).
    before_ids = set((before_t["id3v2"] or {}).get("frames", [])) - {"TDAT", "TIME"}
    after_ids = set((after_t["id3v2"] or {}).get("frames", []))
    for fid in sorted(before_ids - after_ids):
        if len(fid) == 4 and fid not in changed:
            problems.append("TagLib: frame %s is gone" % fid)
    for key in ("pictures", "comments"):
        for item in before_t[key]:
            if item not in after_t[key]:
                problems.append("TagLib: %s %r is gone" % (key, item))
    for key, want in expect.items():
        if after_m["frames"].get(key) != want:
            problems.append("mutagen: %s is %r, expected %r" % (key, after_m["frames"].get(key), want))
    year_t = str(after_t["year"]) if after_t["year"] else ""
    if year_t != after_m["year"]:
        problems.append("year: TagLib %r, mutagen %r" % (year_t, after_m["year"]))
    had = before_m["year"] or (str(before_t["year"]) if before_t["year"] else "")
    if had != after_m["year"]:
        problems.append("year: %r before, %r after" % (had, after_m["year"]))
    for p in problems:
        print(p)
    return 1 if problems else 0


def main(argv):
    command, path = argv[1], argv[2]
    if command == "expect":
        return expect(path, json.loads(argv[3]))
    if command == "write":
        return write(path, json.loads(argv[3]))
    if command == "dump":
        print(json.dumps({"version": list(load(path).version), "frames": describe(load(path))}, ensure_ascii=False))
        return 0
    if command == "check-dump":
        return check_dump(path, json.loads(sys.stdin.read()))
    if command == "values":
        print(json.dumps(values(path), ensure_ascii=False))
        return 0
    if command == "kept":
        docs = [json.load(open(p, encoding="utf-8")) for p in argv[2:6]]
        return kept(*docs, changed=json.loads(argv[6]), expect=json.loads(argv[7]))
    print("unknown command " + command)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
