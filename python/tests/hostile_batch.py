"""Decodes each file named on the command line in one mode after another and
prints one line a file: "ok", "error" (pngfilter.Error) or "other TYPE:
TEXT" for any other exception. Run in its own process by test_hostile.py,
so that a crash is seen as the process's death."""

import sys

import pngfilter

MODES = ("RGBA", "RGB", "L", "BGRA")

for index, path in enumerate(sys.argv[1:]):
    outcome = "ok"
    try:
        data = open(path, "rb").read()
        pngfilter.info(data)
        pngfilter.decode(path if index % 2 else data, MODES[index % len(MODES)])
    except pngfilter.Error:
        outcome = "error"
    except Exception as error:  # noqa: BLE001 (anything else is the finding)
        outcome = f"other {type(error).__name__}: {error}"
    print(outcome, flush=True)
