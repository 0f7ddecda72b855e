"""Decodes each file named on the command line in one mode after another,
and through the Pillow plugin, and prints one line a file: "ok", "error"
(pngfilter.Error, or Pillow refusing it: no plugin opens it, or too many
pixels) or "other
TYPE: TEXT" for any other exception. Run in its own process by
test_hostile.py, so that a crash is seen as the process's death."""

import io
import sys

from PIL import Image, UnidentifiedImageError

import pngfilter
import pngfilter.pillow

MODES = ("RGBA", "RGB", "L", "BGRA")


def through_pillow(data):
    try:
        with Image.open(io.BytesIO(data)) as image:
            image.load()
    except (UnidentifiedImageError, Image.DecompressionBombError) as refusal:
        # No plugin opens it, or more pixels than Pillow's MAX_IMAGE_PIXELS allows.
        raise pngfilter.Error(str(refusal)) from None


def outcome_of(call):
    try:
        call()
    except pngfilter.Error:
        return "error"
    except Exception as error:  # noqa: BLE001 (anything else is the finding)
        return f"other {type(error).__name__}: {error}"
    return "ok"


for index, path in enumerate(sys.argv[1:]):
    data = open(path, "rb").read()
    outcomes = [
        outcome_of(lambda: pngfilter.info(data)),
        outcome_of(lambda: pngfilter.decode(path if index % 2 else data, MODES[index % 4])),
        outcome_of(lambda: through_pillow(data)),
    ]
    others = [o for o in outcomes if o.startswith("other")]
    print(others[0] if others else outcomes[1], flush=True)
