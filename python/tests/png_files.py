"""Small PNG files made by hand for the tests: chunks assembled byte by byte,
so that each test states exactly what the file stores."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def ihdr(width, height, bit_depth=8, colour_type=2, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0,
                                      interlace))


def rgb_rows(width, height, pixel=lambda x, y: (x * 16 % 256, y * 16 % 256, (x + y) % 256)):
    """Unfiltered 8-bit RGB rows (filter byte 0) and the pixels they hold."""
    rows = b""
    pixels = []
    for y in range(height):
        row = [pixel(x, y) for x in range(width)]
        pixels.append(row)
        rows += b"\0" + bytes(v for p in row for v in p)
    return rows, pixels


def png(width=4, height=3, extra=(), after_idat=(), rows=None, colour_type=2):
    """An 8-bit file of the colour type with the extra chunks before IDAT and
    after_idat after it."""
    if rows is None:
        rows, _ = rgb_rows(width, height)
    return (SIGNATURE + ihdr(width, height, 8, colour_type) + b"".join(extra)
            + chunk(b"IDAT", zlib.compress(rows)) + b"".join(after_idat) + chunk(b"IEND", b""))
