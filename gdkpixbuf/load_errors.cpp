/*
 * Maps the library's result codes to GdkPixbuf error codes and builds the GError that carries its
 * sentence.
 */
#include "load_errors.h"

#include <pngfilter/pngfilter.h>

#include <cstring>

namespace pngfilter_gdk {

GdkPixbufError ErrorCode(int result) {
    switch (result) {
        case PNGFILTER_ERROR_NOT_PNG:
        case PNGFILTER_ERROR_DAMAGED:
        case PNGFILTER_ERROR_TRUNCATED: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        // An image that is too large is reported like a lack of memory.
        case PNGFILTER_ERROR_TOO_LARGE:
        case PNGFILTER_ERROR_NO_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        default: return GDK_PIXBUF_ERROR_FAILED;
    }
}

void SetError(GError **error, int result, const char *sentence, const char *source_name) {
    if (error == nullptr || *error != nullptr) return;
    const size_t name = source_name != nullptr ? std::strlen(source_name) : 0;
    // "descriptor 3: bad header" with the source name "descriptor 3" becomes "bad header". The
    // default empty name strips nothing, and a sentence that is only the prefix falls back to the
    // result's name.
    if (sentence != nullptr && name > 0 && std::strncmp(sentence, source_name, name) == 0 &&
        std::strncmp(sentence + name, ": ", 2) == 0)
        sentence += name + 2;
    const char *text =
        sentence != nullptr && sentence[0] != '\0' ? sentence : pngfilter_error_name(result);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, ErrorCode(result), text);
}

}  // namespace pngfilter_gdk
