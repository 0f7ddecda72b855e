"""decode() in every mode on PngSuite: the pixels of the C interface for
the same format, and those of Pillow's own decoder expanded by hand."""

import numpy
import pytest

import pngfilter
from conftest import file_id, pngsuite_files
from reference import Unknowable, c_interface_decode, pillow_rgba, rgba_as

SUITE = pngsuite_files()
MODES = ["RGBA", "RGB", "L", "BGRA"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("path", SUITE, ids=file_id)
def test_pixels_equal_the_c_interface(path, mode):
    data = path.read_bytes()
    expected, message = c_interface_decode(data, mode)
    assert message is None, message
    pixels = pngfilter.decode(path, mode)
    assert pixels.dtype == numpy.uint8
    assert pixels.shape == expected.shape
    assert pixels.flags.c_contiguous and pixels.flags.writeable
    numpy.testing.assert_array_equal(pixels, expected)


@pytest.mark.parametrize("path", SUITE, ids=file_id)
def test_pixels_equal_pillows_decoder(path):
    try:
        expected = pillow_rgba(path)
    except Unknowable:
        expected = None
    facts = pngfilter.info(path)
    modes = MODES if facts["color_type"] in (0, 4) else ["RGBA", "RGB", "BGRA"]
    for mode in modes:
        pixels = pngfilter.decode(path, mode)
        if expected is None:  # a 16-bit transparent colour: the colours still compare
            numpy.testing.assert_array_equal(pixels[..., :3], pillow_rgb_only(path, mode))
            continue
        numpy.testing.assert_array_equal(pixels, rgba_as(expected, mode), err_msg=mode)


def pillow_rgb_only(path, mode):
    from PIL import PngImagePlugin

    rgb = numpy.asarray(PngImagePlugin.PngImageFile(path).convert("RGB"))
    return rgb[..., ::-1] if mode == "BGRA" else rgb


@pytest.mark.parametrize(
    "name, shape",
    [("basn0g01.png", (32, 32, 1)), ("s01n3p01.png", (1, 1, 3)), ("s35i3p04.png", (35, 35, 3))],
)
def test_shape_is_height_width_channels(name, shape):
    path = pngsuite_files()[0].parent / name
    mode = {1: "L", 3: "RGB"}[shape[2]]
    assert pngfilter.decode(path, mode).shape == shape


def test_unknown_mode_is_refused():
    path = SUITE[0]
    for mode in ("CMYK", "rgba", None, 4):
        with pytest.raises(ValueError, match="unknown mode"):
            pngfilter.decode(path, mode)
