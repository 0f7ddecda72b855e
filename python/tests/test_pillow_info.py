"""The Pillow plugin's Image.info against that of Pillow's own PNG plugin,
under the same names, on PngSuite and the sampled conformance corpora."""

import pytest
from PIL import PngImagePlugin

import pngfilter
from conftest import file_id
from reference import Unknowable
from test_pillow import FILES, _pillows_own, _through_the_plugin

COMPARED_INFO = ("gamma", "dpi", "aspect", "srgb", "chromaticity", "icc_profile", "interlace",
                 "transparency")


@pytest.mark.parametrize("path", FILES, ids=file_id)
def test_image_info_names_the_facts_as_pillow_does(path):
    try:
        own_info, own_text, _ = _pillows_own(path)
    except Unknowable:
        with PngImagePlugin.PngImageFile(path) as image:
            image.load()
            own_info, own_text = image.info, dict(image.text)
    except Exception:  # noqa: BLE001 (Pillow refuses the file: nothing to compare)
        return
    try:
        _, _, info, text = _through_the_plugin(path)
    except pngfilter.Error:
        return  # the pixels' test says whether that is a known difference
    for key in COMPARED_INFO:
        assert info.get(key) == own_info.get(key), key
    assert text == own_text
    for keyword, value in own_text.items():
        assert info[keyword] == value
