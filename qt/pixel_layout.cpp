#include "pixel_layout.h"

#include <QtGlobal>

namespace pngfilter_qt {

PixelLayout ChooseLayout(const pngfilter_header &header) {
    constexpr bool little_endian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (header.has_alpha) {
        // ARGB32 is the word 0xAARRGGBB: bytes B, G, R, A on little endian.
        return little_endian ? PixelLayout{QImage::Format_ARGB32, PNGFILTER_FORMAT_BGRA8}
                             : PixelLayout{QImage::Format_RGBA8888, PNGFILTER_FORMAT_RGBA8};
    }
    if (header.color_type == 0) return {QImage::Format_Grayscale8, PNGFILTER_FORMAT_GRAY8};
    // An opaque image's BGRA8 rows carry alpha 255, as RGB32 wants.
    return little_endian ? PixelLayout{QImage::Format_RGB32, PNGFILTER_FORMAT_BGRA8}
                         : PixelLayout{QImage::Format_RGBX8888, PNGFILTER_FORMAT_RGBA8};
}

}  // namespace pngfilter_qt
