// The pixbuf an image is decoded into, and the rows the filter delivers
// written into it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pngfilter/pngfilter.h>

#include <cstddef>
#include <cstdint>

namespace pngfilter_gdk {

// RGBA when some pixel may be transparent, else RGB: what the stock loader
// gives.
pngfilter_format PixbufFormat(const pngfilter_header &header);

// A pixbuf of the image's size, filled with the stock loader's grey until
// rows arrive; null with *error set when it cannot be had.
GdkPixbuf *NewPixbuf(const pngfilter_header &header, GError **error);

// Where rows go: the pixbuf's memory, written on whatever thread decodes.
struct RowTarget {
    guchar *pixels = nullptr;
    size_t rowstride = 0;
    uint32_t height = 0;
    size_t row_bytes = 0;
};

RowTarget TargetOf(GdkPixbuf *pixbuf);

// Copies row y into the target; false for a row the target cannot hold.
bool WriteRow(const RowTarget &target, uint32_t y, const unsigned char *row, size_t bytes);

}  // namespace pngfilter_gdk
