"""What a caller may decode from, resolved to what the extension reads:
("path", bytes), ("fd", int) or ("memory", a buffer), never a copy of the
caller's bytes."""

import io
import os
import stat


def resolve(source):
    if isinstance(source, (str, os.PathLike)):
        return "path", _encoded_path(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "memory", source
    if hasattr(source, "read"):
        return _file_object(source)
    try:
        memoryview(source)
    except TypeError:
        raise TypeError(
            "pngfilter reads a path (str or os.PathLike), bytes, bytearray, memoryview or "
            f"a binary file object, not {type(source).__name__}"
        ) from None
    return "memory", source


def _encoded_path(source):
    path = os.fsencode(os.fspath(source))
    if b"\0" in path:
        raise ValueError("embedded null byte in the path")
    return path


def _file_object(source):
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file object is a text file: open the file in binary mode")
    fd = _regular_file_at_start(source)
    if fd is not None:
        return "fd", fd
    data = source.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(
            f"the file object gave {type(data).__name__}, not bytes: open the file in binary mode"
        )
    return "memory", data


def _regular_file_at_start(source):
    """The descriptor of a real file read from its start, which the library
    reads itself (pread from offset 0); None for pipes, sockets, in-memory
    streams and files already partly read, whose remaining bytes read()
    gives."""
    try:
        fd = source.fileno()
        if not stat.S_ISREG(os.fstat(fd).st_mode) or source.tell() != 0:
            return None
    except (AttributeError, OSError, io.UnsupportedOperation, ValueError):
        return None
    return fd
