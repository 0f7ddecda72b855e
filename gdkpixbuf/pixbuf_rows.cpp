/*
 * Makes the pixbuf an image is decoded into and copies decoded rows to it. A loader has the
 * header's size accepted, gets a pixbuf, takes a plain view of its memory and starts the decode,
 * whose row callback writes each row through that view. The pixbuf's channels and the rows' format
 * both follow has_alpha, so a row's byte count agrees on both sides.
 */
#include "pixbuf_rows.h"

#include <cstring>

namespace pngfilter_gdk {
namespace {

// The stock PNG loader's colour for rows not decoded yet.
constexpr guint32 kNotYetDecoded = 0x979899ff;
constexpr uint32_t kMostPixelsASide = 1000000;

}  // namespace

pngfilter_format PixbufFormat(const pngfilter_header &header) {
    return header.has_alpha ? PNGFILTER_FORMAT_RGBA8 : PNGFILTER_FORMAT_RGB8;
}

bool SizeTaken(const pngfilter_header &header, GError **error) {
    if (header.width <= kMostPixelsASide && header.height <= kMostPixelsASide) return true;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "The PNG image says it is %u by %u pixels: more than the %u a side this loader "
                "takes (its header may be damaged).",
                header.width, header.height, kMostPixelsASide);
    return false;
}

GdkPixbuf *NewPixbuf(const pngfilter_header &header, Fill fill, GError **error) {
    GdkPixbuf *pixbuf = nullptr;
    // gdk_pixbuf_new takes int sizes, so a side above G_MAXINT would turn negative in the cast; it
    // ends as a failed allocation does.
    if (header.width <= uint32_t(G_MAXINT) && header.height <= uint32_t(G_MAXINT))
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, header.has_alpha ? TRUE : FALSE, 8,
                                int(header.width), int(header.height));
    if (pixbuf == nullptr) {
        if (error != nullptr && *error == nullptr)
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "The PNG image is %u by %u pixels: there is not enough memory for "
                        "them (try closing other programs, or open a smaller image).",
                        header.width, header.height);
        return nullptr;
    }
    if (fill == Fill::kGrey) gdk_pixbuf_fill(pixbuf, kNotYetDecoded);
    return pixbuf;
}

int DecodeRows(pngfilter_decoder *decoder, const pngfilter_header &header, pngfilter_row_fn row_fn,
               void *user) {
    const int result =
        pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_ROWS_PER_CALL, header.height);
    if (result != 0) return result;
    return pngfilter_decoder_decode_rows(decoder, PixbufFormat(header), row_fn, user);
}

RowTarget TargetOf(GdkPixbuf *pixbuf) {
    RowTarget target;
    target.pixels = gdk_pixbuf_get_pixels(pixbuf);
    target.rowstride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    target.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
    // Pixels only, without the padding rowstride may add: 3 RGB pixels are 9 bytes, though rows
    // may lie 12 apart.
    target.row_bytes =
        size_t(gdk_pixbuf_get_width(pixbuf)) * size_t(gdk_pixbuf_get_n_channels(pixbuf));
    return target;
}

bool WriteRow(const RowTarget &target, uint32_t y, const unsigned char *row, size_t bytes) {
    // A row of another length comes from another format or width, and copying it could spill into
    // the next row or past the last.
    if (target.pixels == nullptr || y >= target.height || bytes != target.row_bytes) return false;
    std::memcpy(target.pixels + size_t(y) * target.rowstride, row, bytes);
    return true;
}

}  // namespace pngfilter_gdk
