"""Test oracle for the tag reader and writer: tags MP3 files and reads them
back with mutagen, so the tests compare our results with an independent
implementation.

  info FILE...                  -> per file: version layer sample_rate
                                   bitrate mode bitrate_mode (0 unknown,
                                   1 CBR, 2 VBR, 3 ABR), or "none" when
                                   mutagen finds no MPEG audio in it
  tag FILE VERSION ENC K=V ...  -> writes an ID3v2 tag (VERSION 3 or 4,
                                   ENC the text encoding 0-3); keys are frame
                                   names, COMM and WXXX take DESC|TEXT,
                                   a literal \\0 separates several values
  v1 FILE                       -> adds an ID3v1 block made from the tag
  read FILE                     -> version, then "ID<TAB>value" per frame
  frames FILE                   -> version, then every frame with all its
                                   fields (repr), one a line, in file order
  tag FILE VERSION ENC K=V ... COMM accepts LANG:DESC|TEXT as well
"""
import sys

from mutagen.id3 import ID3, Frames
from mutagen.mp3 import MP3, HeaderNotFoundError


def info(paths):
    for path in paths:
        try:
            i = MP3(path).info
        except HeaderNotFoundError:
            print("none")
            continue
        print(i.version, i.layer, i.sample_rate, i.bitrate // 1000, i.mode, int(i.bitrate_mode))


def tag(path, version, enc, pairs):
    tags = ID3()
    for pair in pairs:
        key, value = pair.split("=", 1)
        if key == "COMM":
            desc, text = value.split("|", 1)
            lang = "eng"
            if ":" in desc:
                lang, desc = desc.split(":", 1)
            tags.add(Frames[key](encoding=enc, lang=lang, desc=desc, text=[text]))
        elif key == "WXXX":
            desc, url = value.split("|", 1)
            tags.add(Frames[key](encoding=enc, desc=desc, url=url))
        else:
            tags.add(Frames[key](encoding=enc, text=value.split("\\0")))
    tags.save(path, v2_version=version, v1=0, padding=lambda info: 0)


def v1(path):
    tags = ID3(path)
    tags.save(path, v1=2, v2_version=tags.version[1])


def read(path):
    tags = ID3(path, translate=False)
    print("%d.%d" % tags.version[:2])
    for frame in tags.values():
        if frame.FrameID == "WXXX":
            value = frame.url
        elif hasattr(frame, "text"):
            value = "\0".join(str(t) for t in frame.text)
        else:
            value = ""
        print("%s\t%s" % (frame.FrameID, value.replace("\n", "\\n")))


def frames(path):
    tags = ID3(path, translate=False)
    print("%d.%d" % tags.version[:2])
    for frame in tags.values():
        print(repr(frame).replace("\n", "\\n"))


if __name__ == "__main__":
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "info":
        info(sys.argv[2:])
    elif cmd == "tag":
        tag(path, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
    elif cmd == "v1":
        v1(path)
    elif cmd == "read":
        read(path)
    elif cmd == "frames":
        frames(path)
