/* The _pngfilter extension module: its functions, pngfilter.Error and the
 * library's version. */
#include "extension.h"

static PyObject *extension_version(PyObject *self, PyObject *args) {
    (void)self;
    (void)args;
    return PyUnicode_FromString(pngfilter_version());
}

/* The path of the filter module, loading it first; raises when it cannot
 * be loaded. */
static PyObject *extension_module_path(PyObject *self, PyObject *args) {
    (void)self;
    (void)args;
    /* Local to the call, so loading can write the sentence while other threads run Python code. */
    char message[512];
    int code;
    Py_BEGIN_ALLOW_THREADS;
    code = pngfilter_load_module(message, sizeof message);
    Py_END_ALLOW_THREADS;
    if (code != 0) return raise_library_error(code, message);
    /* Decodes as Python does file names: bytes that do not fit the file system encoding survive as
       surrogate escapes on POSIX and can be turned back into the same path. */
    return PyUnicode_DecodeFSDefault(pngfilter_module_path());
}

/* METH_VARARGS functions receive their arguments as a tuple, METH_NOARGS functions receive NULL
   for args. The entry of NULLs ends the table. */
static PyMethodDef methods[] = {
    {"decode", extension_decode, METH_VARARGS,
     "decode(kind, value, format, allocate, check_signals, max_pixels) -> array"},
    {"info", extension_info, METH_VARARGS, "info(kind, value) -> dict of stored values"},
    {"check", extension_check, METH_VARARGS, "check(path) -> (ok, message)"},
    {"version", extension_version, METH_NOARGS, "the host library's version"},
    {"module_path", extension_module_path, METH_NOARGS, "the loaded filter module's path"},
    {NULL, NULL, 0, NULL},
};

/* An m_size of -1 tells Python that the module keeps its state in C globals, here the exception
   and the decoder pool, and so does not support sub-interpreters. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    .m_name = "pngfilter._pngfilter",
    .m_doc = "The C interface of libpngfilter-host; use the pngfilter package.",
    .m_size = -1,
    .m_methods = methods,
};

PyMODINIT_FUNC PyInit__pngfilter(void) {
    PyObject *module = PyModule_Create(&module_definition);
    if (module == NULL) return NULL;
    /* The exception type lives in a global that raise_library_error uses. It is made only once, so
       running this function again keeps the same class and existing except clauses still match. */
    if (pngfilter_python_error == NULL) {
        pngfilter_python_error = PyErr_NewExceptionWithDoc(
            "pngfilter.Error",
            "A PNG file that cannot be decoded, read or checked: str() is the library's "
            "sentence, .code its result code, .code_name the code's name.",
            PyExc_ValueError, NULL);
        if (pngfilter_python_error == NULL) {
            Py_DECREF(module);
            return NULL;
        }
    }
    /* PyModule_AddObject steals a reference when it succeeds; this extra one is for the module,
       and the global keeps its own. */
    Py_INCREF(pngfilter_python_error);
    if (PyModule_AddObject(module, "Error", pngfilter_python_error) != 0 ||
        PyModule_AddIntConstant(module, "FORMAT_RGBA8", PNGFILTER_FORMAT_RGBA8) != 0 ||
        PyModule_AddIntConstant(module, "FORMAT_RGB8", PNGFILTER_FORMAT_RGB8) != 0 ||
        PyModule_AddIntConstant(module, "FORMAT_GRAY8", PNGFILTER_FORMAT_GRAY8) != 0 ||
        PyModule_AddIntConstant(module, "FORMAT_BGRA8", PNGFILTER_FORMAT_BGRA8) != 0) {
        Py_DECREF(pngfilter_python_error);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
