#!/usr/bin/python3
"""The loader in a real GTK 4 window, seen: starts Xvfb on a free display,
runs viewer_window.py with a loader cache that holds only the pngfilter
loader, and checks that the screenshot shows the image: the decoded pixels
equal the ones the test image was written with, and they appear in the
screenshot unchanged. --save also writes the screenshot as a PNG file.

    viewer_test.py CACHE [--save OUT.png]
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 320, 200


def write_png(path, rgb):
    """An RGB image as a PNG file, written with zlib alone (filter type 0)."""
    height, width, _ = rgb.shape
    raw = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"tEXt", b"Title\0pngfilter in a GTK window"))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def test_image():
    """Bands of colour with a checker corner, so that no part repeats."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    rgb[..., 0] = (x * 255 // (WIDTH - 1)).astype(np.uint8)
    rgb[..., 1] = (y * 255 // (HEIGHT - 1)).astype(np.uint8)
    rgb[..., 2] = ((x // 20 + y // 20) % 2 * 160 + 40).astype(np.uint8)
    rgb[:40, :40] = np.where(((x[:40, :40] // 8 + y[:40, :40] // 8) % 2)[..., None] == 1,
                             [250, 30, 70], [20, 20, 140])
    return rgb


def read_xwd(path):
    """The screen of an xwd file (ZPixmap, 24 or 32 bits a pixel) as RGB."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _version, pixmap_format, _depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: an xwd format this test does not read")
    at = header_size + 12 * ncolors
    rows = np.frombuffer(data, np.uint8, bytes_per_line * height, at).reshape(height, bytes_per_line)
    step = bits_per_pixel // 8
    pixels = rows[:, : width * step].reshape(height, width, step).astype(np.uint32)
    order = range(step) if byte_order == 0 else range(step - 1, -1, -1)
    value = sum(pixels[..., i] << (8 * k) for k, i in enumerate(order))
    rgb = np.zeros((height, width, 3), np.uint8)
    for channel, mask in enumerate((red_mask, green_mask, blue_mask)):
        shift = (mask & -mask).bit_length() - 1
        rgb[..., channel] = ((value & mask) >> shift).astype(np.uint8)
    return rgb


def find(screen, image):
    """The top-left corner where image appears unchanged in screen, or None."""
    h, w, _ = image.shape
    ys, xs = np.nonzero(np.all(screen == image[0, 0], axis=2))
    for y, x in zip(ys, xs):
        if y + h <= screen.shape[0] and x + w <= screen.shape[1]:
            if np.array_equal(screen[y:y + h, x:x + w], image):
                return int(y), int(x)
    return None


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "480x320x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, f":{number}"


def main(argv):
    cache, save = argv[0], None
    if argv[1:2] == ["--save"]:
        save = argv[2]
    image = test_image()
    with tempfile.TemporaryDirectory() as work:
        png, pixels, shot = (os.path.join(work, n) for n in ("test.png", "pixels", "screen.xwd"))
        write_png(png, image)
        server, display = start_xvfb()
        try:
            env = dict(os.environ, DISPLAY=display, GDK_PIXBUF_MODULE_FILE=cache,
                       GDK_BACKEND="x11", GSK_RENDERER="cairo", GTK_A11Y="none",
                       NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
            env.pop("WAYLAND_DISPLAY", None)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "viewer_window.py"), png,
                            pixels, shot], env=env, check=True, timeout=60)
        finally:
            server.kill()
            server.wait()
        decoded = np.frombuffer(open(pixels, "rb").read(), np.uint8)
        if decoded.size != image.size or not np.array_equal(decoded.reshape(image.shape), image):
            print("viewer_test.py: the loader's pixels differ from the image written")
            return 1
        screen = read_xwd(shot)
        if save:
            write_png(save, screen)
    at = find(screen, image)
    if at is None:
        print("viewer_test.py: the screenshot does not show the image unchanged")
        return 1
    print(f"viewer_test.py: the window shows the image at x {at[1]}, y {at[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
