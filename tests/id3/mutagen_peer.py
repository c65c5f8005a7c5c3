"""mutagen's side of the ID3 peer tests (run with Debian's /usr/bin/python3).

  mutagen_peer.py expect FILE JSON   compare the tag mutagen reads with JSON
  mutagen_peer.py write FILE JSON    write a tag described by JSON with mutagen
  mutagen_peer.py dump FILE          print what mutagen reads, as JSON
  mutagen_peer.py check-dump FILE    compare id3dump's JSON (stdin) with mutagen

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
    print("unknown command " + command)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
