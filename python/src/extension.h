/* Shared declarations of the _pngfilter extension: the exception, the
 * decoder pool and the source a call decodes from. */
#ifndef PNGFILTER_PYTHON_EXTENSION_H
#define PNGFILTER_PYTHON_EXTENSION_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pngfilter/pngfilter.h>

/* pngfilter.Error, a ValueError. */
extern PyObject *pngfilter_python_error;

/* Raises pngfilter.Error with the sentence and the result code (its .code
 * and .code_name attributes); returns NULL. */
PyObject *raise_library_error(int code, const char *message);

/* Where a call reads the PNG file from: ("path", bytes), ("fd", int) or
 * ("memory", an object with the buffer protocol), as pngfilter._sources
 * resolves what the caller gave. */
typedef struct {
    Py_buffer memory; /* held for the call when the source is memory */
    int has_memory;
} source_hold;

/* Gives the decoder the source; on failure raises and returns -1. The hold
 * must be released with release_source after the decoder is done with it. */
int set_source(pngfilter_decoder *decoder, PyObject *kind, PyObject *value, source_hold *hold);
void release_source(source_hold *hold);

/* Decoders are kept between calls (each holds a filter instance and its
 * buffers); take and give back with the GIL held. take_decoder raises
 * MemoryError and returns NULL when none can be made. */
pngfilter_decoder *take_decoder(void);
void give_back_decoder(pngfilter_decoder *decoder);

/* The functions of the module, one file each. */
PyObject *extension_decode(PyObject *self, PyObject *args);
PyObject *extension_info(PyObject *self, PyObject *args);
PyObject *extension_check(PyObject *self, PyObject *args);

#endif
