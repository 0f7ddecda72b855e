// The library's version and the sizes of its pixel formats, from C.
#include <pngfilter/pngfilter.h>

#include "c_interface/c_boundary.h"
#include "render/output_format.h"

extern "C" {

const char *pngfilter_version(void) {
    return PNGFILTER_VERSION_STRING;
}

int pngfilter_version_number(void) {
    return PNGFILTER_VERSION_NUMBER;
}

size_t pngfilter_format_bytes(pngfilter_format format) {
    int raw = pngfilter::host::CallerValue(format);
    if (!pngfilter::host::KnownFormat(raw)) {
        return 0;
    }
    return pngfilter::host::OutputBytesPerPixel(static_cast<pngfilter::host::OutputFormat>(raw));
}

}  // extern "C"
