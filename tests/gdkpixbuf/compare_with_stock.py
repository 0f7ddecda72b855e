#!/usr/bin/python3
"""Decodes PNG files through gdk-pixbuf twice, each in a process of its own:
with a loader cache that holds only the pngfilter loader (CACHE), and with
no cache at all, which leaves gdk-pixbuf's stock PNG loader (built in). Each
file is loaded whole, fed through a PixbufLoader in small pieces of odd
sizes, and scaled to a third as thumbnailers load (pixbuf_decode.py). The
pixels, the sizes (also as Pixbuf.get_file_info gives them) and the pixbuf
options must be equal, or the difference must be one of KNOWN below, which
the README lists with its cause. The pngfilter loader must also prepare its pixbuf once and
report every row once, top to bottom.

    compare_with_stock.py CACHE FILE...
    compare_with_stock.py CACHE --pngsuite            PNGSUITE_DIR, else PNGSUITE_DEFAULT_DIR
    compare_with_stock.py CACHE --corpus LISTER NAME  the files LISTER NAME prints
                                                      (gdkpixbuf_corpus_files: the
                                                      conformance suite's sample)
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DECODE = os.path.join(HERE, "pixbuf_decode.py")
PYTHON = "/usr/bin/python3"

# File name -> (what differs, why). Kept in step with the README's list.
CRC = ("decodes", "the filter does not check chunk CRCs (libpng does, and fails)")
KNOWN = {"xcsn0g01.png": CRC, "xhdn0g08.png": CRC}


def decode(files, cache, dump=None):
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache)
    args = [PYTHON, DECODE] + (["--dump", dump] if dump else []) + files
    out = subprocess.run(args, env=env, check=True, capture_output=True, text=True,
                         timeout=1800).stdout
    return {(r["file"], r["way"]): r for r in map(json.loads, out.splitlines())}


def pixel_difference(path, way, cache):
    """Where the pixels differ, from dumps of both decodes."""
    with tempfile.TemporaryDirectory() as ours_dir, tempfile.TemporaryDirectory() as stock_dir:
        decode([path], cache, ours_dir)
        decode([path], os.devnull, stock_dir)
        name = os.path.basename(path)
        found = []
        for d in (ours_dir, stock_dir):
            hits = [f for f in os.listdir(d) if f.startswith(f"{name}.{way}.")]
            found.append(open(os.path.join(d, hits[0]), "rb").read() if hits else b"")
        ours, stock = found
        diffs = [i for i in range(min(len(ours), len(stock))) if ours[i] != stock[i]]
        if not diffs:
            return f"lengths {len(ours)} and {len(stock)}"
        i = diffs[0]
        return (f"{len(diffs)} bytes differ; the first at byte {i}: "
                f"{ours[i:i + 4].hex()} against {stock[i:i + 4].hex()}")


def short(value):
    text = repr(value)
    return text if len(text) <= 60 else f"{text[:57]}...' ({len(value)} characters)"


def options_problem(ours, stock, keys):
    """The options among keys that differ, each value shortened."""
    differ = sorted(k for k in keys if ours.get(k) != stock.get(k))
    if not differ:
        return None
    return "options differ: " + "; ".join(
        f"{k}: {short(ours.get(k))} against {short(stock.get(k))}" for k in differ)


def updates_problem(r):
    if r["prepared"] != 1:
        return f"area-prepared {r['prepared']} times"
    next_row = 0
    for y, h in r["updates"]:
        if y != next_row or h <= 0:
            return f"rows {y}..{y + h - 1} updated after rows up to {next_row - 1}"
        next_row = y + h
    if next_row != r["height"]:
        return f"rows updated up to {next_row} of {r['height']}"
    return None


def compare(key, ours, stock, cache):
    path, way = key
    problems = []
    if ours["error"] is not None or stock["error"] is not None:
        if ours["error"] is None:
            problems.append(f"the stock loader fails ({stock['error']}), pngfilter decodes")
        elif stock["error"] is None:
            problems.append(f"pngfilter fails ({ours['error']}), the stock loader decodes")
        elif not ours["error"].strip():
            problems.append("pngfilter fails without a message")
        return problems
    if ours["info"] != stock["info"]:
        problems.append(f"get_file_info's size {ours['info']} against {stock['info']}")
    if ours["loader"] != "pngfilter":
        problems.append(f"decoded by the {ours['loader']} loader, not by pngfilter")
    for field in ("width", "height", "channels"):
        if ours[field] != stock[field]:
            problems.append(f"{field} {ours[field]} against {stock[field]}")
    if not problems and ours["digest"] != stock["digest"]:
        problems.append("pixels: " + pixel_difference(path, way, cache))
    # Incrementally the stock loader sets the text found before the image
    # data only, so there the stock loader's options must be among ours.
    keys = set(stock["options"]) | (set(ours["options"]) if way == "whole" else set())
    problem = options_problem(ours["options"], stock["options"], keys)
    if problem:
        problems.append(problem)
    if way == "incremental":
        problem = updates_problem(ours)
        if problem:
            problems.append(problem)
    return problems


def main(argv):
    cache, files = argv[0], argv[1:]
    if files == ["--pngsuite"]:
        suite = os.environ.get("PNGSUITE_DIR") or os.environ.get("PNGSUITE_DEFAULT_DIR", "")
        files = sorted(glob.glob(os.path.join(suite, "*.png")))
    elif files[:1] == ["--corpus"] and len(files) == 3:
        listed = subprocess.run(files[1:], check=True, capture_output=True, text=True)
        files = listed.stdout.splitlines()
    if not files:
        print("compare_with_stock.py: no files given", file=sys.stderr)
        return 1
    ours = decode(files, cache)
    stock = decode(files, os.devnull)
    failures, known_seen = 0, 0
    for key in sorted(stock):
        name = os.path.basename(key[0])
        problems = compare(key, ours[key], stock[key], cache)
        if problems and name in KNOWN:
            known_seen += 1
            print(f"{name} ({key[1]}): known difference: {KNOWN[name][1]}")
        elif problems:
            failures += 1
            print(f"{key[0]} ({key[1]}): " + "; ".join(problems))
    print(f"{len(stock)} decodes of {len(files)} files: {len(stock) - failures - known_seen} "
          f"equal, {known_seen} known differences, {failures} unexplained")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
