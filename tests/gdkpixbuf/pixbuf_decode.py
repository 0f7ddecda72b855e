#!/usr/bin/python3
"""Decodes PNG files through gdk-pixbuf with whatever loaders the process
has (GDK_PIXBUF_MODULE_FILE), whole (Pixbuf.new_from_file), incrementally
(PixbufLoader fed in small pieces of odd sizes) and scaled to a third as a
thumbnailer asks (Pixbuf.new_from_file_at_scale, after Pixbuf.get_file_info,
whose size is "info"), and prints one JSON line per file and way:

    {"file", "way", "loader", "error", "width", "height", "channels",
     "digest", "options", "prepared", "updates", "info"}

digest is the SHA-256 of the pixels, rows without their padding; prepared
counts area-prepared signals, updates lists the area-updated rectangles'
(y, height). With --dump DIR the pixels also go to DIR/NAME.WAY.rgb(a).

    pixbuf_decode.py [--dump DIR] FILE...
"""
import hashlib
import json
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

# Piece sizes, in turn: odd, so that no chunk boundary lines up with a piece.
PIECES = (1, 3, 7, 13, 61, 509, 4093, 65521)


def packed_pixels(pixbuf):
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    row = width * channels
    if stride == row:
        return bytes(data[: row * height])
    return b"".join(bytes(data[y * stride : y * stride + row]) for y in range(height))


def file_options(pixbuf):
    # All of them: the stock loader's tEXt::KEY, icc-profile, x-dpi and y-dpi,
    # and gdk-pixbuf's own original-width and original-height.
    return dict(pixbuf.get_options() or {})


def file_info(path):
    fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
    return (fmt.get_name() if fmt else None), width, height


def whole(path):
    return file_info(path)[0], GdkPixbuf.Pixbuf.new_from_file(path), 0, []


def scaled(path):
    name, width, height = file_info(path)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, max(1, width // 3),
                                                     max(1, height // 3), True)
    return name, pixbuf, 0, []


def incremental(path):
    with open(path, "rb") as f:
        data = f.read()
    loader = GdkPixbuf.PixbufLoader()
    prepared = [0]
    updates = []
    loader.connect("area-prepared", lambda _l: prepared.__setitem__(0, prepared[0] + 1))
    loader.connect("area-updated", lambda _l, x, y, w, h: updates.append((y, h)))
    at, turn = 0, 0
    try:
        while at < len(data):
            piece = PIECES[turn % len(PIECES)]
            loader.write(data[at : at + piece])
            at += piece
            turn += 1
    finally:
        try:
            loader.close()
        finally:
            fmt = loader.get_format()
            name = fmt.get_name() if fmt else None
    return name, loader.get_pixbuf(), prepared[0], updates


def main(argv):
    dump = None
    if argv[:1] == ["--dump"]:
        dump, argv = argv[1], argv[2:]
    for path in argv:
        for way, decode in (("whole", whole), ("incremental", incremental), ("scaled", scaled)):
            result = {"file": path, "way": way, "loader": None, "error": None,
                      "info": file_info(path)[1:]}
            try:
                loader, pixbuf, prepared, updates = decode(path)
                result["loader"] = loader
                result["prepared"] = prepared
                result["updates"] = updates
                pixels = packed_pixels(pixbuf)
                result.update(width=pixbuf.get_width(), height=pixbuf.get_height(),
                              channels=pixbuf.get_n_channels(),
                              digest=hashlib.sha256(pixels).hexdigest(),
                              options=file_options(pixbuf))
                if dump:
                    name = os.path.basename(path)
                    ext = "rgba" if pixbuf.get_n_channels() == 4 else "rgb"
                    with open(os.path.join(dump, f"{name}.{way}.{ext}"), "wb") as out:
                        out.write(pixels)
            except GLib.Error as e:
                result["error"] = e.message
            print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
