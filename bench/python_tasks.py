"""What the Python benchmark's Dask workers run: one file decoded by
pngfilter or by Pillow's own PNG plugin, and the worker's peak memory.
Kept in a module of its own so that worker processes import it by name."""

import numpy
from PIL import Image

import pngfilter


def pngfilter_decode(path):
    return pngfilter.decode(path).shape


def pillow_decode(path):
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGBA")).shape


def peak_rss_bytes():
    """VmHWM: the process's own peak (ru_maxrss starts at the parent's peak at fork)."""
    with open("/proc/self/status") as status:
        return int(status.read().split("VmHWM:")[1].split()[0]) * 1024
