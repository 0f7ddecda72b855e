"""Expected pixels from sources other than the package: the C interface
through ctypes, and Pillow's own PNG decoder expanded by hand the way the
library documents its formats."""

import ctypes
import io

import numpy
from PIL import PngImagePlugin

import pngfilter

# ---- The C interface, through ctypes ----


class _Image(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("stride", ctypes.c_size_t),
        ("format", ctypes.c_int),
        ("pixels", ctypes.POINTER(ctypes.c_ubyte)),
        ("message", ctypes.c_char * 256),
    ]


_FORMATS = {"RGBA": (1, 4), "RGB": (2, 3), "L": (3, 1), "BGRA": (4, 4)}
_library = None


def _host_library():
    global _library
    if _library is None:
        # The extension has loaded it already; this finds that copy.
        _library = ctypes.CDLL("libpngfilter-host.so.0")
        _library.pngfilter_decode_memory.argtypes = [
            ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(_Image)]
        _library.pngfilter_image_free.argtypes = [ctypes.POINTER(_Image)]
    return _library


def c_interface_decode(data, mode):
    """(pixels, None), or (None, message) when the C interface refuses the file."""
    library = _host_library()
    format_, channels = _FORMATS[mode]
    image = _Image()
    code = library.pngfilter_decode_memory(data, len(data), format_, ctypes.byref(image))
    if code != 0:
        return None, image.message.decode("utf-8", "replace")
    try:
        rows = numpy.ctypeslib.as_array(image.pixels, shape=(image.height * image.stride,))
        pixels = rows.reshape(image.height, image.stride)[:, : image.width * channels]
        return pixels.reshape(image.height, image.width, channels).copy(), None
    finally:
        library.pngfilter_image_free(ctypes.byref(image))


# ---- Pillow's own decoder ----


class Unknowable(Exception):
    """Pillow's pixels cannot say what the file holds (16-bit RGB samples
    are given as their high byte, so a 16-bit transparent colour cannot be
    compared with them)."""


def pillow_rgba(path_or_bytes):
    """The image as 8-bit RGBA from Pillow's PNG plugin (opened directly,
    whatever plugin Image.open uses): palettes expanded with their tRNS
    alphas, grey replicated, 16-bit samples to their high byte, and a tRNS
    colour compared with the samples at the file's own bit depth."""
    data = path_or_bytes if isinstance(path_or_bytes, bytes) else open(path_or_bytes, "rb").read()
    image = PngImagePlugin.PngImageFile(io.BytesIO(data))
    image.load()
    facts = pngfilter.info(data)
    depth = facts["bit_depth"]
    key = image.info.get("transparency")
    mode = image.mode
    if mode in ("1", "L", "I"):
        stored = numpy.asarray(image).astype(numpy.int64)
        if mode == "1":
            stored = stored.astype(numpy.int64)  # 0 or 1 (bool array)
            grey = (stored * 255).astype(numpy.uint8)
        elif mode == "I":
            grey = (stored >> 8).astype(numpy.uint8)
        else:
            grey = stored.astype(numpy.uint8)
            stored = stored * ((1 << depth) - 1) // 255  # the sample as stored
        alpha = numpy.full(grey.shape, 255, numpy.uint8)
        if key is not None:
            alpha[stored == key] = 0
        return numpy.dstack([grey, grey, grey, alpha])
    if mode == "LA":
        la = numpy.asarray(image)
        return numpy.dstack([la[..., 0], la[..., 0], la[..., 0], la[..., 1]])
    if mode == "P":
        indices = numpy.asarray(image)
        palette = numpy.array(image.getpalette("RGB"), numpy.uint8).reshape(-1, 3)
        alphas = numpy.full(max(256, len(palette)), 255, numpy.uint8)
        if isinstance(key, int):
            alphas[key] = 0
        elif isinstance(key, bytes):
            alphas[: len(key)] = numpy.frombuffer(key, numpy.uint8)
        table = numpy.zeros((256, 4), numpy.uint8)
        table[:, 3] = 255  # an index beyond the palette: opaque black
        count = min(len(palette), 256)
        table[:count, :3] = palette[:count]
        table[:, 3] = alphas[:256]
        return table[indices]
    if mode == "RGB":
        rgb = numpy.asarray(image)
        alpha = numpy.full(rgb.shape[:2], 255, numpy.uint8)
        if key is not None:
            if depth == 16:
                raise Unknowable(path_or_bytes)
            alpha[(rgb == numpy.array(key, numpy.uint8)).all(axis=2)] = 0
        return numpy.dstack([rgb, alpha])
    if mode == "RGBA":
        return numpy.asarray(image).copy()
    raise AssertionError(f"Pillow gave the unexpected mode {mode}")


def rgba_as(rgba, mode):
    """RGBA pixels in another of the package's modes (L only for grey images)."""
    if mode == "RGBA":
        return rgba
    if mode == "RGB":
        return rgba[..., :3]
    if mode == "BGRA":
        return rgba[..., [2, 1, 0, 3]]
    if mode == "L":
        return rgba[..., :1]
    raise ValueError(mode)
