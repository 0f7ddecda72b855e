"""Every kind of source gives the same pixels and facts: paths, bytes-like
objects read in place, and file objects (real files by descriptor, the
rest by read())."""

import io
import os
import pathlib
import subprocess

import numpy
import pytest

import pngfilter
from conftest import pngsuite_dir

FILE = pngsuite_dir() / "basn6a08.png"  # 32 x 32 RGBA
INTERLACED = pngsuite_dir() / "basi2c08.png"


def expected_pixels(path):
    return pngfilter.decode(str(path))


class SubPath(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def _real_file(path):
    return open(path, "rb")


def _unbuffered_file(path):
    return open(path, "rb", buffering=0)


def _bytes_io(path):
    return io.BytesIO(path.read_bytes())


class _ReadOnly:
    """An object with only read(): no fileno, no seek."""

    def __init__(self, data):
        self.data = data

    def read(self, size=-1):
        data, self.data = self.data, b""
        return data


@pytest.mark.parametrize("path", [FILE, INTERLACED], ids=lambda p: p.name)
@pytest.mark.parametrize(
    "make",
    [
        str,
        lambda p: p,  # pathlib.Path
        lambda p: SubPath(os.fsencode(p)),  # a PathLike giving bytes
        lambda p: p.read_bytes(),
        lambda p: bytearray(p.read_bytes()),
        lambda p: memoryview(p.read_bytes()),
        lambda p: memoryview(b"garbage" + p.read_bytes() + b"more")[7:-4],
        lambda p: numpy.frombuffer(p.read_bytes(), numpy.uint8),
        _real_file,
        _unbuffered_file,
        _bytes_io,
        lambda p: _ReadOnly(p.read_bytes()),
    ],
    ids=["str", "Path", "PathLike-bytes", "bytes", "bytearray", "memoryview", "memoryview-slice",
         "ndarray", "file", "unbuffered-file", "BytesIO", "read-only-object"],
)
def test_every_source_gives_the_same_image(path, make):
    expected = expected_pixels(path)
    facts = pngfilter.info(str(path))
    for call in (lambda s: pngfilter.decode(s), lambda s: pngfilter.info(s)):
        source = make(path)
        try:
            result = call(source)
        finally:
            if hasattr(source, "close"):
                source.close()
        if isinstance(result, dict):
            assert result == facts
        else:
            numpy.testing.assert_array_equal(result, expected)


def test_a_file_object_partly_read_gives_the_rest(tmp_path):
    """A PNG stored after other bytes in a file: the remaining bytes are read."""
    container = tmp_path / "container.bin"
    container.write_bytes(b"header of another format" + FILE.read_bytes())
    with open(container, "rb") as file:
        file.read(len(b"header of another format"))
        numpy.testing.assert_array_equal(pngfilter.decode(file), expected_pixels(FILE))


def test_a_pipe_is_read():
    reader, writer = os.pipe()
    data = FILE.read_bytes()
    child = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=writer)
    os.close(writer)
    child.stdin.write(data)
    child.stdin.close()
    with os.fdopen(reader, "rb") as pipe:
        numpy.testing.assert_array_equal(pngfilter.decode(pipe), expected_pixels(FILE))
    child.wait()


def test_memory_is_read_in_place():
    """The bytes are not copied: while a decode holds a bytearray it cannot be
    resized, and once it is done it can."""
    data = bytearray(FILE.read_bytes())
    view = memoryview(data)
    pngfilter.decode(view)
    view.release()
    data.extend(b"tail")  # no export is left behind
    numpy.testing.assert_array_equal(pngfilter.decode(data), expected_pixels(FILE))


def test_a_file_opened_as_text_is_refused():
    with open(FILE, "r", encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary mode"):
            pngfilter.decode(text)


@pytest.mark.parametrize("source", [42, 4.0, None, ["a.png"], object()],
                         ids=["int", "float", "None", "list", "object"])
def test_other_objects_are_refused(source):
    with pytest.raises(TypeError, match="path .* bytes"):
        pngfilter.decode(source)


def test_a_non_contiguous_buffer_is_refused():
    strided = numpy.frombuffer(FILE.read_bytes() * 2, numpy.uint8)[::2]
    with pytest.raises((BufferError, ValueError), match="contiguous"):
        pngfilter.decode(strided)


def test_a_path_with_a_null_byte_is_refused():
    with pytest.raises(ValueError, match="null byte"):
        pngfilter.decode(str(FILE) + "\0.png")


def test_non_ascii_paths(tmp_path):
    target = tmp_path / "bild-ä-\u6f22.png"
    target.write_bytes(FILE.read_bytes())
    numpy.testing.assert_array_equal(pngfilter.decode(target), expected_pixels(FILE))
    assert pngfilter.check(target) == (True, "OK")
