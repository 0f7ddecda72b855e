/* info(): the image's header and the file's stored facts as plain Python
 * values; pngfilter/_facts.py names and converts them for users. */
#include <stdio.h>
#include <string.h>

#include "extension.h"

/* Takes over the caller's reference to value: PyDict_SetItemString adds one of its own, so the
   caller's is dropped whether or not the store worked. A NULL value means that the call that built
   it has already raised, and it becomes -1 here. That lets a constructor be passed straight in and
   the calls be chained with ||, where the first nonzero result ends the chain. */
static int put(PyObject *dict, const char *key, PyObject *value) {
    if (value == NULL) return -1;
    int rc = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return rc;
}

/* Takes over value and gives back a new reference either way, so the result can go straight to
   put. C evaluates the argument first: the value is built, and its fields read, even when the flag
   says it is absent; it is then dropped for None. */
static PyObject *present_or_none(int present, PyObject *value) {
    if (present) return value;
    Py_XDECREF(value);
    Py_RETURN_NONE;
}

/* One tuple for each text entry, in the order of facts->text. The strings become bytes, not str,
   so no encoding is assumed here. The value goes with its length (y#) and may contain zero bytes;
   the other strings end at their first zero byte. */
static PyObject *text_list(const pngfilter_facts *facts) {
    PyObject *list = PyList_New((Py_ssize_t)facts->text_count);
    if (list == NULL) return NULL;
    for (size_t i = 0; i < facts->text_count; ++i) {
        const pngfilter_text *t = &facts->text[i];
        /* The format and the arguments must change together, since the compiler does not check
           them. y# reads a Py_ssize_t because extension.h defines PY_SSIZE_T_CLEAN before
           Python.h, hence the cast of the length. */
        PyObject *item = Py_BuildValue(
            "(yy#yyyii)", t->keyword, t->value, (Py_ssize_t)t->value_length, t->language,
            t->translated_keyword, t->chunk_type, (int)t->compressed, (int)t->value_cut);
        if (item == NULL) {
            /* Slots not yet filled are NULL, which freeing the list allows for; the items already
               stored go with it. */
            Py_DECREF(list);
            return NULL;
        }
        /* PyList_SET_ITEM steals the reference to item, so there is no Py_DECREF after it. */
        PyList_SET_ITEM(list, (Py_ssize_t)i, item);
    }
    return list;
}

/* Built like text_list, but the chunk's type becomes a str (s) here. Length and offset are cast to
   unsigned long long because K reads exactly that type from the variable arguments. */
static PyObject *chunk_list(const pngfilter_facts *facts) {
    PyObject *list = PyList_New((Py_ssize_t)facts->chunk_count);
    if (list == NULL) return NULL;
    for (size_t i = 0; i < facts->chunk_count; ++i) {
        const pngfilter_chunk *c = &facts->chunks[i];
        PyObject *item = Py_BuildValue("(sKK)", c->type, (unsigned long long)c->length,
                                       (unsigned long long)c->offset);
        if (item == NULL) {
            Py_DECREF(list);
            return NULL;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, item);
    }
    return list;
}

/* Adds the values a file may lack. Each key is set either way, with None for an absent value, so a
   reader of the dict can tell absent from zero. Numbers stay as stored, without scaling. On
   failure the dict is left partly filled and facts_dict drops it. */
static int put_stored_values(PyObject *d, const pngfilter_facts *f) {
    const uint32_t *c = f->chromaticities;
    if (put(d, "gamma", present_or_none(f->has_gamma, PyLong_FromUnsignedLong(f->gamma))) ||
        put(d, "chromaticities",
            present_or_none(
                f->has_chromaticities,
                Py_BuildValue("(kkkkkkkk)", (unsigned long)c[0], (unsigned long)c[1],
                              (unsigned long)c[2], (unsigned long)c[3], (unsigned long)c[4],
                              (unsigned long)c[5], (unsigned long)c[6], (unsigned long)c[7]))) ||
        put(d, "srgb_intent", present_or_none(f->has_srgb, PyLong_FromLong(f->srgb_intent))) ||
        put(d, "iccp_name", present_or_none(f->has_iccp, PyBytes_FromString(f->iccp_name))) ||
        put(d, "physical",
            present_or_none(
                f->has_physical,
                Py_BuildValue("(kki)", (unsigned long)f->pixels_per_unit_x,
                              (unsigned long)f->pixels_per_unit_y, (int)f->physical_unit))) ||
        put(d, "significant_bits",
            present_or_none(f->has_significant_bits,
                            PyBytes_FromStringAndSize((const char *)f->significant_bits, 4))) ||
        put(d, "background",
            present_or_none(
                f->has_background,
                Py_BuildValue("(iii)", f->background[0], f->background[1], f->background[2]))) ||
        put(d, "time",
            present_or_none(f->has_time, Py_BuildValue("(iiiiii)", f->year, f->month, f->day,
                                                       f->hour, f->minute, f->second))))
        return -1;
    return 0;
}

/* damage: the sentence of what stopped the reading of the facts, or "". */
static PyObject *facts_dict(const pngfilter_facts *f, const pngfilter_header *h,
                            const char *damage) {
    PyObject *d = PyDict_New();
    if (d == NULL) return NULL;
    /* Only has_alpha comes from the decoder's header; the other values come from the facts. The
       first failure skips the rest of the chain with its exception still set, and the partly
       filled dict is released below. The damage sentence is decoded with "replace" because
       extension_info copies it into a fixed buffer, which may cut a long one in the middle of a
       UTF-8 character. */
    if (put(d, "file_size", PyLong_FromUnsignedLongLong(f->file_size)) ||
        put(d, "width", PyLong_FromUnsignedLong(f->width)) ||
        put(d, "height", PyLong_FromUnsignedLong(f->height)) ||
        put(d, "bit_depth", PyLong_FromLong(f->bit_depth)) ||
        put(d, "color_type", PyLong_FromLong(f->color_type)) ||
        put(d, "compression_method", PyLong_FromLong(f->compression_method)) ||
        put(d, "filter_method", PyLong_FromLong(f->filter_method)) ||
        put(d, "interlace_method", PyLong_FromLong(f->interlace_method)) ||
        put(d, "has_alpha", PyBool_FromLong(h->has_alpha)) || put_stored_values(d, f) ||
        put(d, "palette_entries", PyLong_FromUnsignedLong(f->palette_entries)) ||
        put(d, "transparency_entries", PyLong_FromUnsignedLong(f->transparency_entries)) ||
        put(d, "text", text_list(f)) || put(d, "chunks", chunk_list(f)) ||
        put(d, "chunks_cut", PyBool_FromLong(f->chunks_cut)) ||
        put(d, "damage",
            present_or_none(damage[0] != '\0',
                            PyUnicode_DecodeUTF8(damage, (Py_ssize_t)strlen(damage), "replace")))) {
        Py_DECREF(d);
        return NULL;
    }
    return d;
}

/* Borrows a decoder from the pool, gives it the source, reads facts and header without the GIL,
   then builds the dict with the GIL held again. Once a decoder is taken, every path leads to
   give_back_decoder, also after an error. */
PyObject *extension_info(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *kind, *value;
    if (!PyArg_ParseTuple(args, "UO", &kind, &value)) return NULL;
    pngfilter_decoder *decoder = take_decoder();
    if (decoder == NULL) return NULL;
    PyObject *result = NULL;
    source_hold hold;
    /* set_source clears the hold before anything else and releases it itself when it fails, so
       release_source is needed only inside this branch. */
    if (set_source(decoder, kind, value, &hold) == 0) {
        const pngfilter_facts *facts = NULL;
        pngfilter_header header;
        int code;
        char damage[512] = "";
        /* No Python object may be touched until the GIL is back. The decoder was taken out of the
           pool, so no other call gets it meanwhile, and the hold keeps a memory source's buffer
           exported. */
        Py_BEGIN_ALLOW_THREADS;
        code = pngfilter_decoder_facts(decoder, &facts);
        /* A file damaged after its IHDR chunk still has the facts read
         * before the damage, and the damage is one of them; decoding it is
         * what fails. */
        if (facts != NULL &&
            (code == PNGFILTER_ERROR_DAMAGED || code == PNGFILTER_ERROR_TRUNCATED)) {
            /* Copied before the next call on the decoder. A sentence longer than 511 bytes is cut,
               and the buffer still ends in a zero byte. */
            snprintf(damage, sizeof damage, "%s", pngfilter_decoder_message(decoder));
            code = 0;
        }
        if (code == 0) code = pngfilter_decoder_read_header(decoder, &header);
        Py_END_ALLOW_THREADS;
        if (code == 0) {
            /* facts_dict may return NULL with its own exception set, which is then passed on as
               the result. */
            result = facts_dict(facts, &header, damage);
        } else {
            raise_library_error(code, pngfilter_decoder_message(decoder));
        }
        release_source(&hold);
    }
    /* Comes last because both the facts and the message are read through the decoder above; after
       this another call may take it. */
    give_back_decoder(decoder);
    return result;
}
