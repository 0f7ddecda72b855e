"""The Pillow plugin: Image.open decodes PNG files with pngfilter, with the
pixels and Image.info of Pillow's own PNG decoder, on PngSuite and the
sampled conformance corpora. Where they differ the difference is one the
README lists, named in KNOWN_DIFFERENCES with its cause."""

import io

import numpy
import pytest
from PIL import Image, PngImagePlugin

import pngfilter
import pngfilter.pillow
from conftest import corpus_sample, file_id, pngsuite_files
from reference import Unknowable, pillow_rgba, rgba_as

# Files where the two decoders differ, with the cause; the README lists them.
KNOWN_DIFFERENCES = {
    "tbbn2c16.png": "16-bit RGB with a transparent colour: Pillow's pixels keep only the high "
                    "bytes, so they cannot show which pixels match its 16-bit colour",
    "tbgn2c16.png": "the same as tbbn2c16.png",
    "xhdn0g08.png": "a wrong IHDR CRC: Pillow refuses the file, the decoder does not check CRCs "
                    "(pngfilter.check does) and decodes it",
}

FILES = pngsuite_files(valid_only=False) + corpus_sample()


def _pillows_own(path):
    with PngImagePlugin.PngImageFile(path) as image:
        image.load()
        return image.info, dict(image.text), pillow_rgba(path)


def _outcome(call):
    try:
        return call(), None
    except Unknowable:
        raise
    except Exception as error:  # noqa: BLE001 (either decoder may refuse a file)
        return None, error


def _through_the_plugin(path):
    with Image.open(path) as image:
        assert isinstance(image, pngfilter.pillow.PngFilterImageFile)
        assert image.format == "PNG"
        image.load()
        return image.mode, numpy.asarray(image), dict(image.info), image.text


def _colours_and_key_only(path, mode, pixels):
    """For a 16-bit transparent colour: the colours equal Pillow's, and a
    pixel is transparent only where its high bytes are the colour's."""
    with PngImagePlugin.PngImageFile(path) as image:
        rgb = numpy.asarray(image.convert("RGB"))
        key = numpy.array(image.info["transparency"]) >> 8
    assert mode == "RGBA"
    numpy.testing.assert_array_equal(pixels[..., :3], rgb)
    transparent = pixels[..., 3] == 0
    assert transparent.any() and (rgb[transparent] == key).all()
    assert set(numpy.unique(pixels[..., 3])) <= {0, 255}


@pytest.mark.parametrize("path", FILES, ids=file_id)
def test_the_plugin_decodes_as_pillow_does(path):
    try:
        own, own_error = _outcome(lambda: _pillows_own(path))
    except Unknowable:
        own, own_error = None, "unknowable"
    plugin, plugin_error = _outcome(lambda: _through_the_plugin(path))
    if own_error == "unknowable":
        assert path.name in KNOWN_DIFFERENCES
        _colours_and_key_only(path, plugin[0], plugin[1])
        return
    if (own_error is None) != (plugin_error is None):
        assert path.name in KNOWN_DIFFERENCES, (own_error, plugin_error)
        return
    if own_error is not None:
        return  # both refuse it
    mode, pixels = plugin[0], plugin[1]
    want = rgba_as(own[2], mode)
    if mode == "L":
        want = want[..., 0]
    numpy.testing.assert_array_equal(pixels, want)
    decoded = pngfilter.decode(path, mode)
    numpy.testing.assert_array_equal(pixels, decoded[..., 0] if mode == "L" else decoded)


def test_a_file_object_and_bytes(tmp_path):
    path = pngsuite_files()[0].parent / "basn3p04.png"
    expected = pngfilter.decode(path, "RGB")
    with open(path, "rb") as file:
        numpy.testing.assert_array_equal(numpy.asarray(Image.open(file)), expected)
    numpy.testing.assert_array_equal(
        numpy.asarray(Image.open(io.BytesIO(path.read_bytes()))), expected)


def test_other_formats_still_open():
    out = io.BytesIO()
    Image.new("RGB", (3, 2), (1, 2, 3)).save(out, "BMP")
    with Image.open(io.BytesIO(out.getvalue())) as image:
        assert image.format == "BMP"


def test_images_work_as_pillow_images(tmp_path):
    path = pngsuite_files()[0].parent / "basn6a08.png"
    with Image.open(path) as image:
        thumbnail = image.copy()
        thumbnail.thumbnail((8, 8))
        assert thumbnail.size == (8, 8)
        image.convert("L").save(tmp_path / "grey.png")
    with PngImagePlugin.PngImageFile(tmp_path / "grey.png") as saved:
        assert saved.mode == "L" and saved.size == (32, 32)


def test_a_damaged_file_raises_on_load():
    data = (pngsuite_files()[0].parent / "basn2c08.png").read_bytes()
    cut = data[: len(data) - 40]
    with Image.open(io.BytesIO(cut)) as image:
        with pytest.raises(pngfilter.Error):
            image.load()


def test_unregister_and_register():
    try:
        pngfilter.pillow.unregister()
        with Image.open(pngsuite_files()[0]) as image:
            assert isinstance(image, PngImagePlugin.PngImageFile)
    finally:
        pngfilter.pillow.register()
    with Image.open(pngsuite_files()[0]) as image:
        assert isinstance(image, pngfilter.pillow.PngFilterImageFile)
