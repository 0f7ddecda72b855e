/* check(): what `pngfilter check` says of a file, with the GIL released. */
#include "extension.h"

PyObject *extension_check(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *path;
    if (!PyArg_ParseTuple(args, "O&", PyUnicode_FSConverter, &path)) return NULL;
    char message[1024];
    int code;
    Py_BEGIN_ALLOW_THREADS;
    code = pngfilter_check_file(PyBytes_AS_STRING(path), message, sizeof message);
    Py_END_ALLOW_THREADS;
    Py_DECREF(path);
    if (code < 0) return raise_library_error(code, message);
    return Py_BuildValue("(Os)", code == 0 ? Py_True : Py_False, message);
}
