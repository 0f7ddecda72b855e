/* The decoder's source from what pngfilter._sources resolved: a path, an
 * open descriptor, or bytes in memory (held, not copied, for the call). */
#include "extension.h"

/* Must run while the decoder still has the message of the failed call. */
static int fail_with_decoder(pngfilter_decoder *decoder, int code) {
    raise_library_error(code, pngfilter_decoder_message(decoder));
    return -1;
}

int set_source(pngfilter_decoder *decoder, PyObject *kind, PyObject *value, source_hold *hold) {
    hold->has_memory = 0;
    int code;
    if (PyUnicode_CompareWithASCIIString(kind, "path") == 0) {
        /* PyBytes_AS_STRING does no type check of its own, so the check has to come first. */
        if (!PyBytes_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "a path source must be given as bytes");
            return -1;
        }
        code = pngfilter_decoder_set_file(decoder, PyBytes_AS_STRING(value));
    } else if (PyUnicode_CompareWithASCIIString(kind, "fd") == 0) {
        /* Accepts an int or an object with a fileno() method, and raises by itself for anything
           else. */
        int fd = PyObject_AsFileDescriptor(value);
        if (fd < 0) return -1;
        code = pngfilter_decoder_set_fd(decoder, fd);
    } else if (PyUnicode_CompareWithASCIIString(kind, "memory") == 0) {
        /* Asking for a contiguous buffer makes buf and len describe one unbroken run of bytes,
           which is what the decoder is given. */
        if (PyObject_GetBuffer(value, &hold->memory, PyBUF_C_CONTIGUOUS) != 0) return -1;
        hold->has_memory = 1;
        code = pngfilter_decoder_set_memory(decoder, hold->memory.buf, (size_t)hold->memory.len);
    } else {
        PyErr_SetString(PyExc_ValueError, "unknown kind of source");
        return -1;
    }
    /* Callers release only after success, so a buffer already taken is released here. */
    if (code != 0) {
        fail_with_decoder(decoder, code);
        release_source(hold);
        return -1;
    }
    return 0;
}

/* Clearing the flag makes a second call do nothing. */
void release_source(source_hold *hold) {
    if (hold->has_memory) PyBuffer_Release(&hold->memory);
    hold->has_memory = 0;
}
