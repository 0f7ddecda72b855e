"""A sweep of damaged and forged files through decode() and info(): each
gives pixels or pngfilter.Error, and the interpreter never dies. Batches run
in child processes so that a crash shows as the child's exit status."""

import random
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import pngsuite_files
from png_files import SIGNATURE, chunk, ihdr, png

BATCH = 250
SEEDS = ["basn0g01", "basn2c16", "basi3p02", "basn4a08", "basi6a16", "tbbn3p08", "s01i3p01",
         "f04n2c08", "g03n0g16", "ctzn0g04", "z09n2c08", "oi9n2c16"]


def _seed_files():
    folder = pngsuite_files()[0].parent
    return {name: (folder / f"{name}.png").read_bytes() for name in SEEDS}


def _chunk_starts(data):
    starts, offset = [], 8
    while offset + 8 <= len(data):
        starts.append(offset)
        offset += 12 + struct.unpack(">I", data[offset : offset + 4])[0]
    return starts


def _mutants(name, data, rng):
    for cut in sorted(set(rng.randrange(len(data)) for _ in range(24))) + [8, 33, len(data) - 12]:
        yield f"{name}-cut{cut}", data[:cut]
    for n in range(40):
        damaged = bytearray(data)
        for _ in range(1 + n % 4):
            damaged[rng.randrange(8, len(data))] ^= 1 << rng.randrange(8)
        yield f"{name}-flip{n}", bytes(damaged)
    for start in _chunk_starts(data):
        for length in (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF):
            forged = data[:start] + struct.pack(">I", length) + data[start + 4 :]
            yield f"{name}-len{start}-{length}", forged


def _forged_headers():
    rows = zlib.compress(b"\0" * 13)
    for width, height in [(0, 1), (1, 0), (0x7FFFFFFF, 1), (1, 0x7FFFFFFF), (0xFFFFFFFF, 0xFFFFFFFF),
                          (65536, 65536), (1 << 20, 1 << 20)]:
        for depth, colour in [(8, 6), (16, 2), (1, 0), (8, 3)]:
            yield (f"header-{width}x{height}-{depth}-{colour}",
                   SIGNATURE + ihdr(width, height, depth, colour) + chunk(b"IDAT", rows)
                   + chunk(b"IEND", b""))
    bomb = zlib.compress(b"\0" * (64 << 20), 9)  # 64 MiB of rows for a 4 x 3 image
    yield "zlib-bomb", png(4, 3, rows=None)[:33] + chunk(b"IDAT", bomb) + chunk(b"IEND", b"")
    yield "empty-idats", png()[:33] + chunk(b"IDAT", b"") * 1000 + png()[33:]
    yield "palette-without-plte", SIGNATURE + ihdr(4, 4, 8, 3) + png()[33:]
    yield "huge-plte", png()[:33] + chunk(b"PLTE", b"\1" * 3000) + png()[33:]
    yield "ztxt-bomb", png(extra=[chunk(b"zTXt", b"k\0\0" + zlib.compress(b"a" * (16 << 20)))])


def _all_cases():
    rng = random.Random(2027)
    cases = list(_forged_headers())
    for name, data in _seed_files().items():
        cases.extend(_mutants(name, data, rng))
    return cases


CASES = _all_cases()
BATCHES = [CASES[i : i + BATCH] for i in range(0, len(CASES), BATCH)]


@pytest.mark.parametrize("batch", BATCHES, ids=lambda b: f"{b[0][0]}..{b[-1][0]}")
def test_hostile_files_give_errors_not_crashes(batch, tmp_path):
    paths = []
    for index, (name, data) in enumerate(batch):
        path = tmp_path / f"{index:04d}-{name}.png"
        path.write_bytes(data)
        paths.append(str(path))
    child = subprocess.run([sys.executable, __file__.replace("test_hostile.py", "hostile_batch.py"),
                            *paths], capture_output=True, text=True, timeout=240)
    lines = child.stdout.splitlines()
    assert child.returncode == 0, (
        f"the interpreter died (status {child.returncode}) after {len(lines)} files, at "
        f"{paths[len(lines)] if len(lines) < len(paths) else 'the end'}: {child.stderr[-2000:]}")
    assert len(lines) == len(paths)
    others = [(p, line) for p, line in zip(paths, lines) if line not in ("ok", "error")]
    assert not others
