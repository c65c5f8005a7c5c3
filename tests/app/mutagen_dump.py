"""Prints what mutagen reads from an MP3's ID3 tag as JSON; writes each
picture frame's bytes to PICTURE_PREFIX<n>.bin when a prefix is given.

    /usr/bin/python3 mutagen_dump.py FILE [PICTURE_PREFIX]

translate=False keeps the frames as stored (mutagen would otherwise fold TYER
into TDRC), so the test sees exactly what was written.
"""
import json
import sys

from mutagen.id3 import ID3

tags = ID3(sys.argv[1], translate=False)
prefix = sys.argv[2] if len(sys.argv) > 2 else None
out = {"version": list(tags.version), "frames": [], "text": {}, "comments": [], "pictures": []}
for frame in tags.values():
    out["frames"].append(frame.FrameID)
    if frame.FrameID.startswith("T"):
        out["text"][frame.FrameID] = [str(t) for t in frame.text]
    elif frame.FrameID == "COMM":
        out["comments"].append({"lang": frame.lang, "desc": frame.desc,
                                "text": [str(t) for t in frame.text]})
    elif frame.FrameID == "APIC":
        n = len(out["pictures"])
        if prefix:
            with open(f"{prefix}{n}.bin", "wb") as f:
                f.write(frame.data)
        out["pictures"].append({"mime": frame.mime, "type": int(frame.type),
                                "desc": frame.desc, "size": len(frame.data)})
out["frames"].sort()
json.dump(out, sys.stdout, ensure_ascii=False)
