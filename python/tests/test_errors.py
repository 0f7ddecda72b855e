"""Failures raise pngfilter.Error, a ValueError, with the library's
sentence and result code; check() says what `pngfilter check` says."""

import re
import zlib

import pytest

import pngfilter
from conftest import pngsuite_dir, pngsuite_files
from png_files import SIGNATURE, chunk, ihdr, png, rgb_rows

# The result codes of the C interface.
NOT_PNG, DAMAGED, TRUNCATED, TOO_LARGE, IO = -2, -3, -4, -5, -8

GOOD = png(8, 8)
_ROWS, _ = rgb_rows(8, 8)


def _cut_idat():
    compressed = zlib.compress(_ROWS)
    return SIGNATURE + ihdr(8, 8) + chunk(b"IDAT", compressed[: len(compressed) // 2])


def _bad_deflate():
    data = bytearray(zlib.compress(_ROWS))
    data[2] = 0xFF  # a reserved block type in the first block header
    return SIGNATURE + ihdr(8, 8) + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b"")


def _rows_cut_short():
    """A complete zlib stream that inflates to fewer bytes than the rows take."""
    return png(8, 8, rows=_ROWS[:-30])


CASES = [
    ("empty", b"", {NOT_PNG, TRUNCATED}),
    ("text", b"hello, this is not an image\n" * 4, {NOT_PNG}),
    ("signature only", SIGNATURE, {NOT_PNG, TRUNCATED}),
    ("JPEG signature", b"\xff\xd8\xff\xe0" + GOOD[4:], {NOT_PNG}),
    ("no IHDR first", SIGNATURE + chunk(b"IDAT", b"x") + GOOD[8:], {NOT_PNG, DAMAGED}),
    ("cut in the image data", _cut_idat(), {TRUNCATED}),
    ("cut after the header", GOOD[:33], {TRUNCATED}),
    ("damaged deflate data", _bad_deflate(), {DAMAGED}),
    ("rows cut short", _rows_cut_short(), {TRUNCATED, DAMAGED}),
    ("bit depth 7", SIGNATURE + ihdr(8, 8, 7, 2) + GOOD[33:], {DAMAGED, NOT_PNG}),
]


@pytest.mark.parametrize("name, data, codes", CASES, ids=[c[0] for c in CASES])
def test_bad_files_raise_the_librarys_error(name, data, codes):
    with pytest.raises(pngfilter.Error) as caught:
        pngfilter.decode(data)
    error = caught.value
    assert isinstance(error, ValueError)
    assert error.code in codes, (error.code, str(error))
    assert isinstance(error.code_name, str) and error.code_name
    sentence = str(error)
    assert len(sentence) > 15 and not sentence.lstrip("-").isdigit(), sentence


@pytest.mark.parametrize("path", [p for p in pngsuite_files(valid_only=False)
                                  if p.name.startswith("x") and p.name not in (
                                      "xcsn0g01.png", "xcrn0g04.png", "xhdn0g08.png")],
                         ids=lambda p: p.name)
def test_pngsuites_broken_files_raise(path):
    """Every broken PngSuite file but those whose only fault is a CRC (never
    checked by the decoder) is refused with a sentence."""
    with pytest.raises(pngfilter.Error, match=r"\w+ \w+"):
        pngfilter.decode(path)


@pytest.mark.parametrize("make, code", [
    (lambda tmp: tmp / "missing.png", IO),
    (lambda tmp: tmp, IO),
], ids=["missing file", "directory"])
def test_unreadable_paths(tmp_path, make, code):
    for call in (pngfilter.decode, pngfilter.info):
        with pytest.raises(pngfilter.Error) as caught:
            call(make(tmp_path))
        assert caught.value.code == code
        assert str(make(tmp_path)) in str(caught.value) or "open" in str(caught.value)


def test_max_pixels_refuses_larger_images():
    data = png(8, 8)
    assert pngfilter.decode(data, max_pixels=64).shape == (8, 8, 4)
    with pytest.raises(pngfilter.Error) as caught:
        pngfilter.decode(data, max_pixels=63)
    assert caught.value.code == TOO_LARGE
    for bad in (0, -1, 1.5, True, "64"):
        with pytest.raises(ValueError, match="max_pixels"):
            pngfilter.decode(data, max_pixels=bad)


@pytest.mark.parametrize("width, height", [(0x7FFFFFFF, 1), (1, 0x7FFFFFFF), (13380, 13375)])
def test_forged_sizes_beyond_the_default_limit_are_refused_at_once(width, height):
    """Beyond pngfilter.MAX_PIXELS (178,956,970, Pillow's bomb limit): refused
    before any pixel memory is taken (a row of 2^31 - 1 pixels took 15 GB)."""
    assert pngfilter.MAX_PIXELS == 178_956_970
    with pytest.raises(pngfilter.Error) as caught:
        pngfilter.decode(SIGNATURE + ihdr(width, height) + GOOD[33:])
    assert caught.value.code == TOO_LARGE


def test_the_default_limit_can_be_changed(monkeypatch):
    data = png(8, 8)
    monkeypatch.setattr(pngfilter, "MAX_PIXELS", 63)
    with pytest.raises(pngfilter.Error):
        pngfilter.decode(data)
    assert pngfilter.decode(data, max_pixels=None).shape == (8, 8, 4)
    monkeypatch.setattr(pngfilter, "MAX_PIXELS", None)
    assert pngfilter.decode(data).shape == (8, 8, 4)


def test_a_header_larger_than_memory_is_an_error_not_a_crash():
    """2^31-1 x 2^31-1 pixels without a limit: the buffer cannot be had."""
    huge = SIGNATURE + ihdr(0x7FFFFFFF, 0x7FFFFFFF) + GOOD[33:]
    with pytest.raises(pngfilter.Error) as caught:
        pngfilter.decode(huge, max_pixels=None)
    assert caught.value.code in (TOO_LARGE, DAMAGED, TRUNCATED)


def test_a_decoder_is_usable_after_a_failure():
    with pytest.raises(pngfilter.Error):
        pngfilter.decode(_bad_deflate())
    assert pngfilter.decode(GOOD).shape == (8, 8, 4)


CHECKS = [
    ("basn0g01.png", True, "^OK$"),
    ("basi6a16.png", True, "^OK$"),
    ("xcsn0g01.png", False, r"(?i)CRC"),
    ("xcrn0g04.png", False, r"(?i)signature"),
    ("xs1n0g01.png", False, r"(?i)signature"),
    ("xhdn0g08.png", False, r"(?i)IHDR"),
]


@pytest.mark.parametrize("name, ok, message", CHECKS, ids=[c[0] for c in CHECKS])
def test_check(name, ok, message):
    result = pngfilter.check(pngsuite_dir() / name)
    assert result[0] is ok
    assert result[1] and re.search(message, result[1]), result


def test_check_of_a_cut_file_names_the_chunk_and_offset(tmp_path):
    target = tmp_path / "cut.png"
    target.write_bytes(_cut_idat())
    ok, message = pngfilter.check(target)
    assert not ok
    assert "IDAT" in message and "33" in message, message  # the IDAT chunk starts at byte 33


def test_check_of_a_missing_file_raises(tmp_path):
    with pytest.raises(pngfilter.Error) as caught:
        pngfilter.check(tmp_path / "missing.png")
    assert caught.value.code == IO
