#!/usr/bin/python3
"""The Python package against its peers, in one run:

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py [--reps N] [--out FILE]

1. a 4000 x 3000 photo (a python3-skimage photo upscaled and re-encoded by
   Pillow at its default level): decoded to RGBA by the C interface into a
   buffer of its own (ctypes), by pngfilter.decode, and by
   PIL.Image.open(...).convert("RGBA") + numpy.asarray with Pillow's own
   plugin; the three interleaved, median seconds;
2. the same photo decoded 16 times by 1, 2 and 4 threads (files per second);
3. the conformance corpora (PngSuite's valid files, corpus/debian and
   corpus/skimage, every file) mapped with dask.bag (64 files a partition)
   over a LocalCluster of 1, 2 and 4 worker processes (one thread each),
   pngfilter against Pillow in the same cluster, best of two runs: files
   per second and the largest worker's peak resident memory;
4. what one decode of the photo adds to a fresh process's peak resident
   memory beyond the array it returns, for pngfilter and Pillow.

Use a Release build (PNGFILTER_BUILD_PYTHON in build-bench/ or any Release
build folder). Figures are only comparable within one run."""

import argparse
import ctypes
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

import numpy
from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parent
sys.path.insert(0, str(HERE))
import python_tasks  # noqa: E402

import pngfilter  # noqa: E402


def photo(path):
    if not path.exists():
        source = REPOSITORY / "corpus" / "skimage-photos" / "chelsea.png"
        with Image.open(source) as image:
            image.convert("RGB").resize((4000, 3000), Image.LANCZOS).save(path)
    return path


class CImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("stride", ctypes.c_size_t), ("format", ctypes.c_int),
                ("pixels", ctypes.c_void_p), ("message", ctypes.c_char * 256)]


def c_interface_decoder():
    library = ctypes.CDLL("libpngfilter-host.so.0")
    library.pngfilter_decoder_new.restype = ctypes.c_void_p
    library.pngfilter_decoder_set_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    library.pngfilter_decoder_decode.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                                 ctypes.c_size_t, ctypes.c_size_t]
    decoder = library.pngfilter_decoder_new()

    def decode(path, width, height):
        buffer = numpy.empty((height, width, 4), numpy.uint8)
        assert library.pngfilter_decoder_set_file(decoder, os.fsencode(path)) == 0
        code = library.pngfilter_decoder_decode(decoder, 1, buffer.ctypes.data, 0, buffer.nbytes)
        assert code == 0, code
        return buffer

    return decode


def pillow_own(path):
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGBA"))


def photo_costs(path, reps):
    facts = pngfilter.info(path)
    c_decode = c_interface_decoder()
    contenders = {
        "C interface (pngfilter_decoder_decode)": lambda: c_decode(path, facts["width"],
                                                                    facts["height"]),
        "pngfilter.decode(path)": lambda: pngfilter.decode(path),
        'PIL.Image.open().convert("RGBA") + numpy.asarray': lambda: pillow_own(path),
    }
    reference = contenders["pngfilter.decode(path)"]()
    for name, call in contenders.items():
        assert numpy.array_equal(call(), reference), name
    times = {name: [] for name in contenders}
    for _ in range(reps):
        for name, call in contenders.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def thread_rates(path, files=16):
    rates = {}
    for threads in (1, 2, 4):
        queue = list(range(files))
        lock = threading.Lock()

        def work():
            while True:
                with lock:
                    if not queue:
                        return
                    queue.pop()
                pngfilter.decode(path)

        start = time.perf_counter()
        workers = [threading.Thread(target=work) for _ in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        rates[threads] = files / (time.perf_counter() - start)
    return rates


def dask_rates(files):
    import dask.bag
    from distributed import Client, LocalCluster

    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(HERE)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    results = {}
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                          dashboard_address=None, silence_logs=40) as cluster, \
                Client(cluster) as client:
            client.wait_for_workers(workers)
            bag = dask.bag.from_sequence(files, partition_size=64)
            for task in (python_tasks.pngfilter_decode, python_tasks.pillow_decode):
                client.run(task, files[0])  # imports and warms up every worker
            for name, task in (("pngfilter", python_tasks.pngfilter_decode),
                               ("Pillow", python_tasks.pillow_decode)) * 2:
                start = time.perf_counter()
                bag.map(task).compute(scheduler=client.get)
                rate = len(files) / (time.perf_counter() - start)
                results[(workers, name)] = max(rate, results.get((workers, name), 0))
            rss = client.run(python_tasks.peak_rss_bytes).values()
            results[(workers, "peak RSS MiB")] = max(rss) / (1 << 20)
    return results


MEMORY_PROBE = """
import sys
sys.path.insert(0, sys.argv[3])
import python_tasks, numpy, pngfilter
from PIL import Image
def peak():  # VmHWM: ru_maxrss would start at the parent's peak at fork
    status = open("/proc/self/status").read()
    return int(status.split("VmHWM:")[1].split()[0]) * 1024
decode = {"pngfilter": lambda p: pngfilter.decode(p),
          "Pillow": lambda p: numpy.asarray(Image.open(p).convert("RGBA"))}[sys.argv[2]]
Image.open(sys.argv[1]).size  # Pillow's plugins imported before the baseline
before = peak()
pixels = decode(sys.argv[1])
print(peak() - before - pixels.nbytes, pixels.nbytes)
"""


def memory_beyond_array(path):
    import subprocess

    results = {}
    for name in ("pngfilter", "Pillow"):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(path), name, str(HERE)],
                             check=True, capture_output=True, text=True).stdout.split()
        results[name] = (int(out[0]), int(out[1]))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=9)
    parser.add_argument("--out", type=pathlib.Path, default=HERE / "results" / "python.md")
    parser.add_argument("--corpus", type=pathlib.Path, default=REPOSITORY / "corpus" / "debian",
                        help="the Debian corpora's folder (skimage and PngSuite are added)")
    args = parser.parse_args()

    big = photo(pathlib.Path(tempfile.gettempdir()) / "pngfilter-bench-photo-4000x3000.png")
    costs = photo_costs(big, args.reps)
    rates = thread_rates(big)
    files = sorted(str(p) for p in args.corpus.rglob("*.png"))
    files += sorted(str(p) for p in (REPOSITORY / "corpus" / "skimage").glob("*.png"))
    suite = pathlib.Path(os.environ.get("PNGSUITE_DIR", REPOSITORY.parent / "shared" / "pngsuite"))
    files += sorted(str(p) for p in suite.glob("*.png") if not p.name.startswith("x"))
    cluster = dask_rates(files)
    memory = memory_beyond_array(big)

    c_time = costs["C interface (pngfilter_decoder_decode)"]
    lines = [
        "# The Python package against its peers",
        "",
        f"`bench/python_bench.py --reps {args.reps}`, {time.strftime('%Y-%m-%d')}, "
        f"{os.cpu_count()} processors on the machine, {len(os.sched_getaffinity(0))} usable "
        "(shared with other work: figures vary between runs; compare within a run).",
        "",
        f"## A 4000 x 3000 RGB photo to RGBA ({big.stat().st_size / 1e6:.1f} MB file), median of "
        f"{args.reps}",
        "",
        "| decoder | seconds | against the C interface |",
        "|---|---:|---:|",
    ]
    for name, seconds in costs.items():
        lines.append(f"| {name} | {seconds:.4f} | {seconds / c_time:.2f}× |")
    lines += ["", "## The same photo decoded 16 times on threads", "",
              "| threads | files/s | against 1 thread |", "|---:|---:|---:|"]
    for threads, rate in rates.items():
        lines.append(f"| {threads} | {rate:.2f} | {rate / rates[1]:.2f}× |")
    lines += ["", f"## dask.bag over a LocalCluster: {len(files)} files of the conformance corpora",
              "",
              "| worker processes | pngfilter files/s | Pillow files/s | pngfilter / Pillow | "
              "peak RSS of a worker (MiB) |",
              "|---:|---:|---:|---:|---:|"]
    for workers in (1, 2, 4):
        ours, theirs = cluster[(workers, "pngfilter")], cluster[(workers, "Pillow")]
        lines.append(f"| {workers} | {ours:.0f} | {theirs:.0f} | {ours / theirs:.2f}× | "
                     f"{cluster[(workers, 'peak RSS MiB')]:.0f} |")
    lines += ["", "## Peak memory of one decode of the photo beyond the array returned", "",
              "| decoder | array (MiB) | more (MiB) |", "|---|---:|---:|"]
    for name, (more, array) in memory.items():
        lines.append(f"| {name} | {array / (1 << 20):.1f} | {more / (1 << 20):.1f} |")
    text = "\n".join(lines) + "\n"
    args.out.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
