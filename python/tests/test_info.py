"""info(): the header and stored facts, against Pillow's own reading of
PngSuite and against files made here with known contents."""

import datetime
import struct
import zlib

import pytest
from PIL import PngImagePlugin

import pngfilter
from conftest import file_id, pngsuite_files
from png_files import chunk, png

SUITE = pngsuite_files()


@pytest.mark.parametrize("path", SUITE, ids=file_id)
def test_facts_agree_with_pillows_reading(path):
    facts = pngfilter.info(path)
    with PngImagePlugin.PngImageFile(path) as image:
        image.load()  # text after IDAT too
        assert (facts["width"], facts["height"]) == image.size
        assert facts["interlaced"] == bool(image.info.get("interlace"))
        assert facts["gamma"] == image.info.get("gamma")
        assert facts["dpi"] == image.info.get("dpi")
        assert facts["srgb"] == image.info.get("srgb")
        assert facts["chromaticity"] == image.info.get("chromaticity")
        assert facts["text"] == dict(image.text)
    assert facts["bit_depth"] == int(path.name[-6:-4])
    assert facts["color_type"] == int(path.name[-8])
    assert facts["chunks"][0] == ("IHDR", 13, 8)
    assert facts["chunks"][-1].type == "IEND"


def _text(keyword, value):
    return chunk(b"tEXt", keyword + b"\0" + value)


def _ztxt(keyword, value):
    return chunk(b"zTXt", keyword + b"\0\0" + zlib.compress(value))


def _itxt(keyword, value, language=b"de", translated="Titel".encode()):
    return chunk(b"iTXt", keyword + b"\0\0\0" + language + b"\0" + translated + b"\0" + value)


EXTRA = [
    chunk(b"gAMA", struct.pack(">I", 45455)),
    chunk(b"pHYs", struct.pack(">IIB", 3780, 7559, 1)),
    _text(b"Title", b"caf\xe9"),
    _ztxt(b"Comment", b"squeezed " * 20),
    _itxt(b"Title", "Straße".encode()),
    chunk(b"tIME", struct.pack(">HBBBBB", 2026, 12, 31, 23, 59, 60)),
]


def test_a_file_made_here():
    data = png(4, 3, extra=EXTRA, after_idat=[_text(b"Author", b"late")])
    facts = pngfilter.info(data)
    assert facts["gamma"] == 0.45455
    assert facts["dpi"] == pytest.approx((96.012, 192.0), abs=0.01)
    assert facts["physical"] == (3780, 7559, 1)
    assert facts["time"] == (2026, 12, 31, 23, 59, 60)  # a leap second is not a datetime
    assert facts["text"] == {"Title": "Straße", "Comment": "squeezed " * 20, "Author": "late"}
    kinds = [(t["keyword"], t["chunk_type"], t["compressed"]) for t in facts["text_chunks"]]
    assert kinds == [("Title", "tEXt", False), ("Comment", "zTXt", True),
                     ("Title", "iTXt", False), ("Author", "tEXt", False)]
    assert facts["text_chunks"][0]["value"] == "café"  # Latin-1
    assert facts["text_chunks"][2]["language"] == "de"
    assert facts["text_chunks"][2]["translated_keyword"] == "Titel"
    # Offsets: the signature's 8 bytes, then each chunk's 12 bytes and its data.
    expected = [("IHDR", 13)] + [(c[4:8].decode(), len(c) - 12) for c in EXTRA]
    offset, walked = 8, []
    for kind, length in expected:
        walked.append((kind, length, offset))
        offset += 12 + length
    assert facts["chunks"][: len(walked)] == walked
    assert [c.type for c in facts["chunks"][len(walked):]] == ["IDAT", "tEXt", "IEND"]
    assert facts["file_size"] == len(data)
    assert (facts["width"], facts["height"], facts["bit_depth"], facts["color_type"]) == (4, 3, 8, 2)
    assert facts["interlaced"] is False and facts["has_alpha"] is False


@pytest.mark.parametrize("physical, dpi", [
    (struct.pack(">IIB", 2835, 2835, 1), (72.009, 72.009)),
    (struct.pack(">IIB", 1, 2, 0), None),  # an aspect ratio only
    (None, None),
])
def test_dpi_only_from_pixels_per_metre(physical, dpi):
    extra = [] if physical is None else [chunk(b"pHYs", physical)]
    facts = pngfilter.info(png(extra=extra))
    if dpi is None:
        assert facts["dpi"] is None
    else:
        assert facts["dpi"] == pytest.approx(dpi, abs=0.001)


def test_time_is_a_datetime():
    extra = [chunk(b"tIME", struct.pack(">HBBBBB", 2001, 2, 3, 4, 5, 6))]
    assert pngfilter.info(png(extra=extra))["time"] == datetime.datetime(2001, 2, 3, 4, 5, 6)


def test_a_file_damaged_after_its_header_gives_the_facts_before_the_damage():
    data = png(extra=[chunk(b"gAMA", struct.pack(">I", 45455)),
                      chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))])
    whole = pngfilter.info(data)
    assert whole["damage"] is None
    cut = pngfilter.info(data[:60])  # inside pHYs, which starts at byte 49
    assert (cut["width"], cut["height"], cut["gamma"]) == (4, 3, 0.45455)
    assert cut["dpi"] is None
    assert "pHYs" in cut["damage"] or "end" in cut["damage"], cut["damage"]
    with pytest.raises(pngfilter.Error):
        pngfilter.decode(data[:60])


@pytest.mark.parametrize("cut", [0, 8, 20, 28])  # its data ends at byte 29
def test_a_file_cut_before_its_header_ends_raises(cut):
    with pytest.raises(pngfilter.Error):
        pngfilter.info(png()[:cut])
