/*
 * Decodes a whole PNG from a byte vector with libpng, after asking for the transforms that turn
 * any colour type and depth into the wanted 8-bit layout. ReadData feeds libpng from a Reader,
 * which also takes the error text, and OnError jumps back to the setjmp in LibpngDecode. The
 * transforms have to be requested between png_read_info and png_read_update_info, because the
 * latter settles the row size the pixel buffer is built from.
 */
#include "c_interface/libpng_formats.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace capitest {
namespace {

struct Reader {
    const Bytes *png;
    size_t at;
    std::string error;
};

void ReadData(png_structp png, png_bytep out, png_size_t count) {
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (reader->at + count > reader->png->size()) {
        png_error(png, "read beyond the end of the data");
    }
    std::memcpy(out, reader->png->data() + reader->at, count);
    reader->at += count;
}

void OnError(png_structp png, png_const_charp message) {
    static_cast<Reader *>(png_get_error_ptr(png))->error = message;
    // libpng must not get control back after an error, hence the jump; the message is copied
    // first, into a Reader that outlives the png struct.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

std::optional<LibpngImage> LibpngDecode(const Bytes &bytes, pngfilter_format format,
                                        std::string *error) {
    Reader reader{&bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    LibpngImage image;
    std::vector<png_bytep> rows;
    // Volatile because it changes between setjmp and the jump back, where an ordinary local would
    // have an indeterminate value.
    volatile bool pixelsRead = false;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        // Damage after the image data (a chunk's CRC) does not take back the
        // pixels read.
        if (pixelsRead) return image;
        if (error != nullptr) *error = reader.error;
        return std::nullopt;
    }
    png_set_read_fn(png, &reader, ReadData);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    switch (format) {
        case PNGFILTER_FORMAT_RGBA8:
        case PNGFILTER_FORMAT_BGRA8:
            png_set_gray_to_rgb(png);
            // Adds alpha only where the image has none; 0xff makes those pixels opaque.
            png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
            if (format == PNGFILTER_FORMAT_BGRA8) png_set_bgr(png);
            break;
        case PNGFILTER_FORMAT_RGB8:
            png_set_gray_to_rgb(png);
            png_set_strip_alpha(png);
            break;
        case PNGFILTER_FORMAT_GRAY8:
            // 1 converts coloured pixels without a warning or error; the negative weights select
            // libpng's defaults.
            png_set_rgb_to_gray_fixed(png, 1, -1, -1);
            png_set_strip_alpha(png);
            break;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // Guards the row pointers below: RGB8 at width 32 must give 96 bytes.
    if (rowBytes != size_t{image.width} * pngfilter_format_bytes(format)) {
        reader.error = "libpng gave rows of " + std::to_string(rowBytes) + " bytes";
        png_destroy_read_struct(&png, &info, nullptr);
        if (error != nullptr) *error = reader.error;
        return std::nullopt;
    }
    image.pixels.resize(rowBytes * image.height);
    rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    pixelsRead = true;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace capitest
