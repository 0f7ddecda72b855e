"""info()'s dictionary from the values the extension reads: the image's
header and what the file stores, in the units Python programs use."""

import collections
import datetime

Chunk = collections.namedtuple("Chunk", "type length offset")
Chunk.__doc__ = "A chunk of the file: its type letters, data length and the offset of its length field."

_COLOUR_SAMPLES = {0: 1, 2: 3, 3: 3, 4: 2, 6: 4}
_METRES_PER_INCH = 0.0254


def facts_from(stored):
    colour_type = stored["color_type"]
    text_chunks = [_text_chunk(*entry) for entry in stored["text"]]
    facts = {
        "width": stored["width"],
        "height": stored["height"],
        "bit_depth": stored["bit_depth"],
        "color_type": colour_type,
        "interlaced": stored["interlace_method"] == 1,
        "has_alpha": stored["has_alpha"],
        "gamma": None if stored["gamma"] is None else stored["gamma"] / 100000.0,
        "dpi": _dpi(stored["physical"]),
        "physical": stored["physical"],
        "srgb": stored["srgb_intent"],
        "chromaticity": _chromaticity(stored["chromaticities"]),
        "icc_profile_name": _latin1(stored["iccp_name"]),
        "significant_bits": _significant_bits(stored["significant_bits"], colour_type),
        "background": _background(stored["background"], colour_type),
        "time": _time(stored["time"]),
        "palette_entries": stored["palette_entries"],
        "transparency_entries": stored["transparency_entries"],
        "text": {chunk["keyword"]: chunk["value"] for chunk in text_chunks},
        "text_chunks": text_chunks,
        "chunks": [Chunk(*chunk) for chunk in stored["chunks"]],
        "chunks_cut": stored["chunks_cut"],
        "file_size": stored["file_size"],
        "damage": stored["damage"],
        "compression_method": stored["compression_method"],
        "filter_method": stored["filter_method"],
    }
    return facts


def _latin1(data):
    return None if data is None else data.decode("latin-1")


def _dpi(physical):
    """Dots per inch when pHYs gives pixels per metre; None for an aspect
    ratio only (unit 0) or without pHYs."""
    if physical is None or physical[2] != 1:
        return None
    return (physical[0] * _METRES_PER_INCH, physical[1] * _METRES_PER_INCH)


def _chromaticity(values):
    return None if values is None else tuple(v / 100000.0 for v in values)


def _significant_bits(stored, colour_type):
    if stored is None:
        return None
    return tuple(stored[: _COLOUR_SAMPLES.get(colour_type, 4)])


def _background(stored, colour_type):
    """The palette index or grey level as an int, an RGB colour as a tuple."""
    if stored is None:
        return None
    return stored if colour_type in (2, 6) else stored[0]


def _time(stored):
    if stored is None:
        return None
    try:
        return datetime.datetime(*stored)
    except ValueError:  # a date the calendar does not have: keep what is stored
        return stored


def _text_chunk(keyword, value, language, translated, chunk_type, compressed, cut):
    encoding = "utf-8" if chunk_type == b"iTXt" else "latin-1"
    return {
        "keyword": keyword.decode("latin-1"),  # PNG keywords are Latin-1 in all three kinds
        "value": value.decode(encoding, "replace"),
        "language": language.decode("ascii", "replace"),
        "translated_keyword": translated.decode("utf-8", "replace"),
        "chunk_type": chunk_type.decode("ascii"),
        "compressed": bool(compressed),
        "cut": bool(cut),
    }
