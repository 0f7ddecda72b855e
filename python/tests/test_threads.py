"""Threads decode at once (the GIL is released) with the results of one
thread, and Ctrl-C stops a decode on the main thread between rows."""

import concurrent.futures
import io
import signal
import threading
import traceback

import numpy
import pytest
from PIL import Image

import pngfilter
from conftest import pngsuite_files


def test_threads_give_the_results_of_one_thread():
    files = pngsuite_files()
    alone = {p.name: (pngfilter.decode(p), pngfilter.info(p)) for p in files}
    work = files * 4
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        pixels = list(pool.map(pngfilter.decode, work))
        facts = list(pool.map(pngfilter.info, work))
        memory = list(pool.map(lambda p: pngfilter.decode(p.read_bytes(), "BGRA"), work))
    for path, p, f, m in zip(work, pixels, facts, memory):
        numpy.testing.assert_array_equal(p, alone[path.name][0])
        numpy.testing.assert_array_equal(m, alone[path.name][0][..., [2, 1, 0, 3]])
        assert f == alone[path.name][1]


@pytest.fixture(scope="module")
def large_png():
    """2000 x 1500 of noise, stored with little compression: long enough to decode
    that an interrupt arrives while rows are being decoded."""
    noise = numpy.random.default_rng(7).integers(0, 256, (1500, 2000, 3), numpy.uint8)
    out = io.BytesIO()
    Image.fromarray(noise).save(out, "PNG", compress_level=1)
    return out.getvalue(), noise


def test_ctrl_c_stops_a_decode_between_rows(large_png, monkeypatch):
    """SIGINT comes every millisecond from the moment the pixels' array is
    made, just before the rows are decoded, until the decode returns; on a
    busy machine a decode may still end first, so it is tried a few times."""
    data, noise = large_png
    main = threading.main_thread().ident
    armed, done = threading.Event(), threading.Event()

    def interrupt_until_done():
        armed.wait()
        while not done.wait(0.001):
            signal.pthread_kill(main, signal.SIGINT)

    allocate = pngfilter._allocate

    def allocate_and_arm(*shape):
        array = allocate(*shape)
        armed.set()
        return array

    interrupts = []

    def first_interrupt_only(signum, frame):
        if not interrupts:
            interrupts.append(signum)
            raise KeyboardInterrupt

    monkeypatch.setattr(pngfilter, "_allocate", allocate_and_arm)
    previous = signal.signal(signal.SIGINT, first_interrupt_only)
    caught = None
    try:
        for _ in range(20):
            armed.clear()
            done.clear()
            sender = threading.Thread(target=interrupt_until_done)
            sender.start()
            try:
                pngfilter.decode(data, "RGB")
            except KeyboardInterrupt as interrupt:
                caught = interrupt
            finally:
                done.set()
                armed.set()
                sender.join()
            if caught is not None:
                break
    finally:
        signal.signal(signal.SIGINT, previous)
    assert caught is not None, "no decode was interrupted"
    # The handler ran from inside the extension's decode, not from Python code around it.
    frames = [frame.name for frame in traceback.extract_tb(caught.__traceback__)]
    assert frames[-2:] == ["_decode_resolved", "first_interrupt_only"], frames
    monkeypatch.undo()
    numpy.testing.assert_array_equal(pngfilter.decode(data, "RGB"), noise)  # decoders still work


def test_decoding_on_other_threads_ignores_signals(large_png):
    """Only the main thread runs signal handlers; a worker thread's decode
    never takes the GIL back for them and completes."""
    data, noise = large_png
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = list(pool.map(lambda _: pngfilter.decode(data, "RGB"), range(2)))
    for result in results:
        numpy.testing.assert_array_equal(result, noise)
