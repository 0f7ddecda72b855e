// The library's version and the sizes of its pixel formats, from C.
#include <pngfilter/pngfilter.h>

#include "render/output_format.h"

extern "C" {

const char *pngfilter_version(void) {
    return PNGFILTER_VERSION_STRING;
}

int pngfilter_version_number(void) {
    return PNGFILTER_VERSION_NUMBER;
}

size_t pngfilter_format_bytes(pngfilter_format format) {
    if (format < PNGFILTER_FORMAT_RGBA8 || format > PNGFILTER_FORMAT_BGRA8) {
        return 0;
    }
    return pngfilter::host::OutputBytesPerPixel(static_cast<pngfilter::host::OutputFormat>(format));
}

}  // extern "C"
