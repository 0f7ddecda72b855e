/* pngfilter.Error raised with the library's sentence and result code. */
#include "extension.h"

PyObject *pngfilter_python_error = NULL;

/* Builds the exception object first so that attributes can be set on it before it is raised. Needs
   the GIL. If the text or the object cannot be made, that failure's exception is the one raised. */
PyObject *raise_library_error(int code, const char *message) {
    PyObject *text = PyUnicode_DecodeUTF8(message, (Py_ssize_t)strlen(message), "replace");
    if (text == NULL) return NULL;
    PyObject *error = PyObject_CallOneArg(pngfilter_python_error, text);
    Py_DECREF(text);
    if (error == NULL) return NULL;
    PyObject *code_object = PyLong_FromLong(code);
    PyObject *name = PyUnicode_FromString(pngfilter_error_name(code));
    if (code_object != NULL && name != NULL) {
        PyObject_SetAttrString(error, "code", code_object);
        PyObject_SetAttrString(error, "code_name", name);
    }
    Py_XDECREF(code_object);
    Py_XDECREF(name);
    /* PyErr_SetObject takes its own reference, so the local one is dropped next. */
    PyErr_SetObject(pngfilter_python_error, error);
    Py_DECREF(error);
    return NULL;
}
