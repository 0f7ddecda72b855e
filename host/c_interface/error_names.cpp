// Short English names of the C interface's results.
#include <pngfilter/pngfilter.h>

extern "C" {

// Each name is a string literal, so the result is never null, stays valid for the whole program
// and must not be freed. It tells only the kind of result; the reason for one failure is in the
// decoder's message. A number outside the list gets the default name.
const char *pngfilter_error_name(int code) {
    switch (code) {
        case PNGFILTER_OK: return "success";
        case PNGFILTER_ERROR_ARGUMENT: return "invalid argument";
        case PNGFILTER_ERROR_NOT_PNG: return "not a PNG image";
        case PNGFILTER_ERROR_DAMAGED: return "damaged data";
        case PNGFILTER_ERROR_TRUNCATED: return "data cut short";
        case PNGFILTER_ERROR_TOO_LARGE: return "image too large";
        case PNGFILTER_ERROR_NO_MEMORY: return "out of memory";
        case PNGFILTER_ERROR_MODULE: return "filter module unavailable";
        case PNGFILTER_ERROR_IO: return "input or output error";
        case PNGFILTER_ERROR_STOPPED: return "stopped by the row callback";
        case PNGFILTER_ERROR_STATE: return "call out of order";
        default: return "unknown result";
    }
}

}  // extern "C"
