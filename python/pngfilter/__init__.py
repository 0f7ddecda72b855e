"""Decode PNG images with the pngfilter module.

    import pngfilter
    pixels = pngfilter.decode("photo.png", mode="RGBA")  # numpy uint8, (height, width, 4)
    facts = pngfilter.info("photo.png")                  # size, bit depth, gamma, dpi, text...
    ok, message = pngfilter.check("photo.png")          # what `pngfilter check` says

A source is a path (str or os.PathLike), bytes, bytearray or memoryview (read
in place, not copied) or a binary file object. Failures raise pngfilter.Error,
a ValueError, whose text names the cause. Decoding releases the GIL, so
threads decode in parallel; Ctrl-C stops a decode between rows.
`import pngfilter.pillow` makes PIL.Image.open decode PNG files with it.
"""

import threading

import numpy

from . import _facts, _sources
from ._pngfilter import Error
from . import _pngfilter

__all__ = ["decode", "info", "check", "Error", "MODES", "MAX_PIXELS", "module_path", "__version__"]

__version__ = _pngfilter.version()

# Channels of each mode, in the order of their bytes.
MODES = {"RGBA": 4, "RGB": 3, "L": 1, "BGRA": 4}
_FORMATS = {
    "RGBA": _pngfilter.FORMAT_RGBA8,
    "RGB": _pngfilter.FORMAT_RGB8,
    "L": _pngfilter.FORMAT_GRAY8,
    "BGRA": _pngfilter.FORMAT_BGRA8,
}


# The most pixels decode() takes unless told otherwise: what Pillow refuses as
# a decompression bomb (twice its MAX_IMAGE_PIXELS). A forged header of
# 2^31 - 1 x 1 pixels would otherwise take gigabytes before its data is
# found missing. None: no limit but memory.
MAX_PIXELS = 2 * 89_478_485
_DEFAULT = object()


def _allocate(height, width, channels):
    return numpy.empty((height, width, channels), dtype=numpy.uint8)


def decode(source, mode="RGBA", *, max_pixels=_DEFAULT):
    """The image as a numpy.ndarray of shape (height, width, channels), dtype
    uint8: "RGBA", "RGB", "L" (grey; colour becomes its luma) or "BGRA".
    Palette images are expanded, bit depths below 8 scaled to 8 bits, 16-bit
    samples reduced to their high byte, and tRNS becomes alpha (dropped for
    "RGB" and "L"). Images of more than max_pixels pixels (width * height;
    default pngfilter.MAX_PIXELS, 178,956,970; None for no limit) are
    refused with pngfilter.Error before any pixel memory is taken."""
    try:
        format_ = _FORMATS[mode]
    except (KeyError, TypeError):
        raise ValueError(f"unknown mode {mode!r}: use one of {', '.join(_FORMATS)}") from None
    limit = _pixel_limit(max_pixels)
    return _decode_resolved(_sources.resolve(source), format_, limit)


def _decode_resolved(resolved, format_, limit=0):
    kind, value = resolved
    on_main_thread = threading.current_thread() is threading.main_thread()
    return _pngfilter.decode(kind, value, format_, _allocate, on_main_thread, limit)


def _pixel_limit(max_pixels):
    if max_pixels is _DEFAULT:
        max_pixels = MAX_PIXELS
    if max_pixels is None:
        return 0
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
        raise ValueError(f"max_pixels must be a positive int or None, not {max_pixels!r}")
    return min(max_pixels, 2**64 - 1)


def info(source):
    """What the file's header and chunks say, without decoding pixels: a
    dict with width, height, bit_depth, color_type, interlaced, has_alpha,
    gamma (the file gamma, e.g. 0.45455, or None), dpi ((x, y) dots per
    inch when pHYs gives pixels per metre, else None), physical (pHYs as
    stored), srgb, chromaticity, icc_profile_name, significant_bits,
    background, time (datetime), palette_entries, transparency_entries,
    text (keyword -> value), text_chunks (each with its language, kind and
    whether it was compressed or cut), chunks (Chunk(type, length, offset)
    in file order), chunks_cut, file_size, and damage: None, or the
    sentence naming what stopped the reading after the IHDR chunk (what
    was read before it is given; decoding such a file fails). A file that
    is not a PNG file, or cut before its IHDR chunk ends, raises
    pngfilter.Error."""
    return _info_resolved(_sources.resolve(source))


def _info_resolved(resolved):
    kind, value = resolved
    return _facts.facts_from(_pngfilter.info(kind, value))


def check(path):
    """(True, "OK") when the file is a valid PNG image the module decodes
    whole, else (False, its first problem with the chunk and offset), as
    `pngfilter check` says it. Raises pngfilter.Error when the file cannot
    be read or the module cannot be loaded."""
    return _pngfilter.check(path)


def module_path():
    """The path of the filter module in use, loading it first."""
    return _pngfilter.module_path()
