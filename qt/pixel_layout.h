// Which QImage format an image gets and in which of the decoder's formats
// its rows are asked for: as Qt's own PNG handler chooses where the decoder
// has the format (ARGB32 when a pixel can be transparent, Grayscale8 for
// grey, RGB32 otherwise), in the machine's byte order.
#pragma once

#include <pngfilter/pngfilter.h>

#include <QImage>

namespace pngfilter_qt {

struct PixelLayout {
    QImage::Format image;
    pngfilter_format decode;
};

PixelLayout ChooseLayout(const pngfilter_header &header);

}  // namespace pngfilter_qt
