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

// Whether the loader takes an image of this size: at most 1,000,000 pixels
// a side, libpng's limit, which the stock loader keeps (a damaged IHDR must
// not take gigabytes). Sets *error when not.
bool SizeTaken(const pngfilter_header &header, GError **error);

// A pixbuf of the image's size, or null with *error set when it cannot be
// had. An incremental load fills it with the stock loader's grey until rows
// arrive; a whole load writes every row before the pixbuf is seen.
enum class Fill { kGrey, kNone };
GdkPixbuf *NewPixbuf(const pngfilter_header &header, Fill fill, GError **error);

// Where rows go: the pixbuf's memory, written on whatever thread decodes.
struct RowTarget {
    guchar *pixels = nullptr;
    size_t rowstride = 0;
    uint32_t height = 0;
    size_t row_bytes = 0;
};

RowTarget TargetOf(GdkPixbuf *pixbuf);

// Decodes the rows in the pixbuf's format to row_fn, as the filter delivers
// them, all in one read call: each call's snapshot (a few rows of every pass)
// is kept to its end, so the library's default of up to 256 calls took 40 MB
// more for an interlaced image of 20000 x 20000.
int DecodeRows(pngfilter_decoder *decoder, const pngfilter_header &header, pngfilter_row_fn row_fn,
               void *user);

// Copies row y into the target; false for a row the target cannot hold.
bool WriteRow(const RowTarget &target, uint32_t y, const unsigned char *row, size_t bytes);

}  // namespace pngfilter_gdk
