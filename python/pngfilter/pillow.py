"""A Pillow plugin: PNG files opened with PIL.Image.open are decoded by
pngfilter.

    import pngfilter.pillow          # registers on import
    from PIL import Image
    image = Image.open("photo.png")  # a pngfilter.pillow.PngFilterImageFile
    image.info["dpi"], image.info["gamma"], image.text
    pixels = numpy.asarray(image)    # what pngfilter.decode gives

The image's mode is "RGBA" when any pixel may be transparent, else "L" for
grey files and "RGB" for the others, so that load() gives exactly the pixels
of pngfilter.decode in that mode (Pillow's own plugin gives "1", "P", "LA"
or "I" for some files; convert() gives those). Image.info holds what the
file stores under the names Pillow's PNG plugin uses: "gamma", "dpi",
"aspect", "transparency", "srgb", "chromaticity", "icc_profile", "exif",
"interlace" and the text keywords; image.facts is the whole dictionary of
pngfilter.info. Saving is left to Pillow's PNG plugin.
register() and unregister() switch it on and off.
"""

import os
import re
import zlib

from PIL import Image, ImageFile, PngImagePlugin

import pngfilter

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_ONE_TRANSPARENT_ENTRY = re.compile(b"^\xff*\x00\xff*$")
_ICC_PROFILE_LIMIT = 16 * 1024 * 1024


def _accept(prefix):
    return prefix[:8] == _SIGNATURE


class PngFilterImageFile(ImageFile.ImageFile):
    """A PNG image decoded by pngfilter when it is loaded."""

    format = "PNG"
    format_description = "Portable network graphics (decoded by pngfilter)"

    def _open(self):
        self.fp.seek(0)
        self._source = pngfilter._sources.resolve(self.fp)
        try:
            facts = pngfilter._info_resolved(self._source)
        except pngfilter.Error as error:
            raise SyntaxError(str(error)) from error
        self.facts = facts
        self._size = (facts["width"], facts["height"])
        self.mode = _mode_for(facts)
        self.info = _pillow_info(facts, self._chunk_reader())
        self.tile = []
        self._pixels_pending = True

    @property
    def text(self):
        """The text chunks' keywords and values, as Pillow's PNG plugin gives them."""
        return dict(self.facts["text"])

    def load(self):
        if self._pixels_pending:
            pixels = pngfilter._decode_resolved(self._source, pngfilter._FORMATS[self.mode])
            # L and RGBA map the array's memory (Pillow copies it before a change); RGB is
            # copied into Pillow's four bytes a pixel.
            image = Image.frombuffer(self.mode, self.size, pixels, "raw", self.mode, 0, 1)
            self.im = image.im
            self.readonly = image.readonly
            self._pixels_pending = False
            self._source = None
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)

    def _chunk_reader(self):
        kind, source = self._source

        def read(chunk):
            start = chunk.offset + 8
            if kind == "fd":
                return os.pread(source, chunk.length, start)
            return bytes(memoryview(source)[start : start + chunk.length])

        return read


def _mode_for(facts):
    if facts["has_alpha"]:
        return "RGBA"
    return "L" if facts["color_type"] == 0 else "RGB"


def _pillow_info(facts, read_chunk):
    info = {}
    if facts["interlaced"]:
        info["interlace"] = 1
    if facts["gamma"] is not None:
        info["gamma"] = facts["gamma"]
    if facts["dpi"] is not None:
        info["dpi"] = facts["dpi"]
    elif facts["physical"] is not None and facts["physical"][2] == 0:
        info["aspect"] = facts["physical"][:2]
    if facts["srgb"] is not None:
        info["srgb"] = facts["srgb"]
    if facts["chromaticity"] is not None:
        info["chromaticity"] = facts["chromaticity"]
    chunks = {}
    for chunk in facts["chunks"]:
        chunks.setdefault(chunk.type, chunk)
    if "tRNS" in chunks and facts["transparency_entries"]:
        transparency = _transparency(read_chunk(chunks["tRNS"]), facts["color_type"])
        if transparency is not None:
            info["transparency"] = transparency
    if "iCCP" in chunks and facts["icc_profile_name"] is not None:
        info["icc_profile"] = _icc_profile(read_chunk(chunks["iCCP"]))
    if "eXIf" in chunks:
        info["exif"] = b"Exif\x00\x00" + read_chunk(chunks["eXIf"])
    for chunk in facts["text_chunks"]:
        value = chunk["value"]
        if chunk["chunk_type"] == "iTXt":
            value = PngImagePlugin.iTXt(value, chunk["language"], chunk["translated_keyword"])
        info[chunk["keyword"]] = value
    return info


def _transparency(data, colour_type):
    """tRNS as Pillow names it: the one transparent palette entry, or the
    palette's alphas, or the transparent grey level or RGB colour."""
    if colour_type == 3:
        if _ONE_TRANSPARENT_ENTRY.match(data):
            return data.find(b"\0")
        return data
    if colour_type == 0 and len(data) >= 2:
        return int.from_bytes(data[0:2], "big")
    if colour_type == 2 and len(data) >= 6:
        return tuple(int.from_bytes(data[i : i + 2], "big") for i in (0, 2, 4))
    return None


def _icc_profile(data):
    """The inflated profile, or None when it cannot be inflated within the limit."""
    name_end = data.find(b"\0")
    if name_end < 0 or data[name_end + 1 : name_end + 2] != b"\0":
        return None
    inflater = zlib.decompressobj()
    try:
        profile = inflater.decompress(data[name_end + 2 :], _ICC_PROFILE_LIMIT)
    except zlib.error:
        return None
    return None if inflater.unconsumed_tail else profile


_pillow_png_opener = None


def register():
    """Makes PIL.Image.open decode PNG files with pngfilter (done on import)."""
    global _pillow_png_opener
    Image.preinit()  # Pillow's own PNG plugin registers first, so that this replaces it
    if Image.OPEN.get("PNG", (None,))[0] is not PngFilterImageFile:
        _pillow_png_opener = Image.OPEN.get("PNG")
    Image.register_open(PngFilterImageFile.format, PngFilterImageFile, _accept)


def unregister():
    """Gives PNG files back to Pillow's own plugin."""
    if _pillow_png_opener is not None:
        Image.OPEN["PNG"] = _pillow_png_opener


register()
