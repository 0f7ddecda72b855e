/* decode(): the image into an array the Python side allocates, with the GIL
 * released; on the main thread the row callback takes the GIL back every
 * few rows to run signal handlers, so that Ctrl-C stops a long decode. */
#include <string.h>

#include "extension.h"

/* About a millisecond of decoding a large photo between two checks. */
enum { kRowsBetweenSignalChecks = 16 };

typedef struct {
    unsigned char *pixels;
    size_t stride;
    uint32_t height;
    int check_signals;
    unsigned rows_since_check;
    PyThreadState *thread; /* the saved thread state while the GIL is released */
} row_target;

static int take_row(void *user, uint32_t y, const unsigned char *row, size_t bytes) {
    row_target *target = (row_target *)user;
    if (y >= target->height || bytes != target->stride) return 1;
    memcpy(target->pixels + (size_t)y * target->stride, row, bytes);
    if (target->check_signals && ++target->rows_since_check >= kRowsBetweenSignalChecks) {
        target->rows_since_check = 0;
        PyEval_RestoreThread(target->thread);
        int interrupted = PyErr_CheckSignals();
        target->thread = PyEval_SaveThread();
        if (interrupted != 0) return 1; /* the handler's exception stays set */
    }
    return 0;
}

/* The array from allocate(height, width, channels), its buffer in view. */
static PyObject *allocate_pixels(PyObject *allocate, const pngfilter_header *header,
                                 size_t channels, size_t size, Py_buffer *view) {
    PyObject *array = PyObject_CallFunction(allocate, "kkn", (unsigned long)header->height,
                                            (unsigned long)header->width, (Py_ssize_t)channels);
    if (array == NULL) {
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return NULL;
        PyErr_Clear();
        char message[200];
        snprintf(message, sizeof message,
                 "the image is too large: %lu x %lu pixels take %zu bytes, more memory than "
                 "this process can have",
                 (unsigned long)header->width, (unsigned long)header->height, size);
        return raise_library_error(PNGFILTER_ERROR_TOO_LARGE, message);
    }
    if (PyObject_GetBuffer(array, view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        Py_DECREF(array);
        return NULL;
    }
    if ((size_t)view->len < size) {
        PyBuffer_Release(view);
        Py_DECREF(array);
        PyErr_SetString(PyExc_ValueError, "the allocated array is smaller than the image");
        return NULL;
    }
    return array;
}

static PyObject *decode_with(pngfilter_decoder *decoder, pngfilter_format format,
                             PyObject *allocate, int check_signals) {
    pngfilter_header header;
    int code;
    Py_BEGIN_ALLOW_THREADS;
    code = pngfilter_decoder_read_header(decoder, &header);
    Py_END_ALLOW_THREADS;
    size_t size = 0;
    if (code == 0) code = pngfilter_decoder_image_size(decoder, format, 0, &size);
    if (code != 0) return raise_library_error(code, pngfilter_decoder_message(decoder));

    size_t channels = pngfilter_format_bytes(format);
    Py_buffer view;
    PyObject *array = allocate_pixels(allocate, &header, channels, size, &view);
    if (array == NULL) return NULL;

    row_target target = {(unsigned char *)view.buf,
                         (size_t)header.width * channels,
                         header.height,
                         check_signals,
                         0,
                         NULL};
    target.thread = PyEval_SaveThread();
    code = pngfilter_decoder_decode_rows(decoder, format, take_row, &target);
    PyEval_RestoreThread(target.thread);
    PyBuffer_Release(&view);
    if (code == 0) return array;
    Py_DECREF(array);
    if (PyErr_Occurred()) return NULL; /* KeyboardInterrupt or another handler's exception */
    return raise_library_error(code, pngfilter_decoder_message(decoder));
}

PyObject *extension_decode(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *kind, *value, *allocate;
    int format, check_signals;
    unsigned long long max_pixels;
    if (!PyArg_ParseTuple(args, "UOiOpK", &kind, &value, &format, &allocate, &check_signals,
                          &max_pixels))
        return NULL;
    if (pngfilter_format_bytes((pngfilter_format)format) == 0) {
        PyErr_SetString(PyExc_ValueError, "unknown pixel format");
        return NULL;
    }
    pngfilter_decoder *decoder = take_decoder();
    if (decoder == NULL) return NULL;
    PyObject *result = NULL;
    source_hold hold;
    /* The pixel count alone bounds a decode here, as Pillow bounds it. */
    int code = pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_MAX_PIXELS, max_pixels);
    if (code == 0) code = pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_MAX_SIDE, 0);
    if (code != 0) {
        raise_library_error(code, pngfilter_decoder_message(decoder));
    } else if (set_source(decoder, kind, value, &hold) == 0) {
        result = decode_with(decoder, (pngfilter_format)format, allocate, check_signals);
        release_source(&hold);
    }
    give_back_decoder(decoder);
    return result;
}
