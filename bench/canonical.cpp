/*
 * Checks a decoder's output by bringing it and a libpng decode of the same file to one form, 8-bit
 * RGBA without row padding, and reporting the first pixel that differs. One path builds the
 * reference with libpng and, where the gamma conditions hold, passes it through a computed curve;
 * the other unpacks a contender's buffer as its layout describes. Both must widen grey and fill in
 * missing alpha alike, or correct output would be reported as different. Inflated data skips the
 * conversion and is compared byte for byte.
 */
#include "canonical.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace pngbench {
namespace {

// A read cursor over the file's bytes; at never passes their end, which the bounds check in
// ReadFromMemory relies on.
struct Reader {
    const BenchFile *file;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (count > reader->file->bytes.size() - reader->at) {
        // Does not return: libpng jumps back to the setjmp in LibpngRgba, so the copy below runs
        // only when enough bytes remain.
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, reader->file->bytes.data() + reader->at, count);
    reader->at += count;
}

// Sample i of a row of 1-, 2-, 4-, 8- or 16-bit samples, as 8 bits (16-bit:
// the high byte); sub-byte samples unscaled.
unsigned Sample(const uint8_t *row, uint64_t i, const PixelLayout &layout) {
    switch (layout.bits) {
        // The high byte comes first in PNG's big-endian order and second when the decoder delivers
        // little-endian samples.
        case 16: return row[2 * i + (layout.littleEndian16 ? 1 : 0)];
        case 8: return row[i];
        default: {
            unsigned perByte = 8 / layout.bits;
            // The leftmost pixel occupies the highest bits. With 2-bit samples, i = 5 is in byte 1
            // at shift 8 - 2 * (1 + 1) = 4.
            unsigned shift = 8 - layout.bits * (1 + i % perByte);
            return (row[i / perByte] >> shift) & ((1u << layout.bits) - 1);
        }
    }
}

}  // namespace

Bytes LibpngRgba(const BenchFile &file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    const uint32_t width = file.header.width;
    Bytes rgba(uint64_t{width} * file.header.height * 4);
    // Any libpng error from here on lands in this branch, which frees libpng's structures and
    // continues as a C++ exception. The buffer is built before this point, so the throw releases
    // it normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(file.name + ": libpng cannot decode it for the check");
    }
    png_set_read_fn(png, &reader, &ReadFromMemory);
    png_read_info(png, info);
    int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        // Only palette transparency becomes alpha. A colour key in a grey or RGB file is left
        // alone, and Compare ignores alpha for such files.
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(png);
        }
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    png_set_strip_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    // Files that get no alpha from a channel or a palette need an opaque filler, or their rows
    // would have three bytes a pixel.
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 &&
        !(colorType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS))) {
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Must come before any row is read: libpng writes whole rows into slots of width * 4 bytes,
    // and a longer row would overrun them.
    if (png_get_rowbytes(png, info) != uint64_t{width} * 4) {
        png_error(png, "the expansion is not RGBA");
    }
    // Interlaced images take several passes over the same rows, each adding pixels to what earlier
    // passes left, so the buffer must persist between them.
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < file.header.height; ++y) {
            png_read_row(png, rgba.data() + uint64_t{y} * width * 4, nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return rgba;
}

bool ModuleMapsGamma(const BenchFile &file) {
    if (file.header.interlace == 0 || !file.gamma || file.header.colorType == 3) return false;
    // Rounds to the nearest 10000: a gAMA value of 45455 gives k = 5, and 4999 gives k = 0.
    const uint64_t k = (uint64_t{*file.gamma} + 5000) / 10000;
    // These are bits per pixel. With palette files already excluded, 4 can only mean 4-bit grey,
    // the one depth here for which k = 0 still maps.
    const int bits = file.header.depth * Channels(file.header.colorType);
    return k <= 40 && (bits >= 8 ? k >= 1 : bits == 4);
}

Bytes GammaMapped(const BenchFile &file, const Bytes &rgba) {
    if (!ModuleMapsGamma(file)) return rgba;
    const auto k = static_cast<double>((uint64_t{*file.gamma} + 5000) / 10000);
    const bool fourBit = file.header.depth == 4;  // grey: libpng widened v to 17 v
    const double m = fourBit ? 15 : 255;
    uint8_t curve[256];
    for (int x = 0; x <= static_cast<int>(m); ++x) {
        // For k = 5 and 256 levels, entry 128 is floor(255 * (128 / 255)^2.4 + 0.5) = 49. The top
        // entry maps to itself for every k above 0, so an opaque filler alpha stays 255. Zero is
        // handled apart because it would divide by zero.
        curve[x] = k == 0 ? 0  // the 16-level curve of k = 0: all zero
                          : static_cast<uint8_t>(std::floor(m * std::pow(x / m, 12.0 / k) + 0.5));
    }
    Bytes mapped = rgba;
    for (size_t i = 0; i < mapped.size(); ++i) {
        if (fourBit && i % 4 == 3) continue;  // the filler alpha
        // Dividing by 17 recovers the 4-bit level and multiplying widens the result again: with k
        // = 6, 119 is level 7, which maps to 3 and is stored as 51.
        mapped[i] = fourBit ? static_cast<uint8_t>(curve[mapped[i] / 17] * 17) : curve[mapped[i]];
    }
    return mapped;
}

Bytes ToRgba(const BenchFile &file, const Output &out) {
    const PixelLayout &layout = out.layout;
    const uint32_t width = file.header.width;
    const uint32_t height = file.header.height;
    const bool hasAlpha = (layout.colorType & 4) != 0;
    // When alpha is delivered in a separate plane, the rows hold one sample fewer per pixel, so
    // RGBA steps by 3.
    const int channels =
        Channels(static_cast<uint8_t>(layout.colorType)) - (layout.alphaPlane && hasAlpha ? 1 : 0);
    // 16-bit samples also use 255, since Sample has already cut them to their high byte. A 4-bit
    // grey 7 becomes 7 * 255 / 15 = 119, the value libpng's widening gives.
    const unsigned maximum = layout.bits < 8 ? (1u << layout.bits) - 1 : 255;
    Bytes rgba(uint64_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = out.data + layout.offset + uint64_t{y} * layout.stride;
        uint8_t *target = rgba.data() + uint64_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x, target += 4) {
            uint64_t first = uint64_t{x} * channels;
            auto sample = [&](int i) { return Sample(row, first + i, layout); };
            auto grey = [&](unsigned v) { return static_cast<uint8_t>(v * 255 / maximum); };
            uint8_t alpha = 255;
            switch (layout.colorType) {
                case 0: target[0] = target[1] = target[2] = grey(sample(0)); break;
                case 2:
                    for (int i = 0; i < 3; ++i) target[i] = static_cast<uint8_t>(sample(i));
                    break;
                case 3: {
                    unsigned index = sample(0);
                    static const std::array<uint8_t, 4> kBlack = {0, 0, 0, 255};
                    // An index beyond the palette reads as opaque black instead of running off the
                    // vector.
                    const auto &entry = index < file.palette.size() ? file.palette[index] : kBlack;
                    std::memcpy(target, entry.data(), 3);
                    alpha = entry[3];
                    break;
                }
                case 4:
                    target[0] = target[1] = target[2] = static_cast<uint8_t>(sample(0));
                    if (!layout.alphaPlane) alpha = static_cast<uint8_t>(sample(1));
                    break;
                case 6:
                    for (int i = 0; i < 3; ++i) target[i] = static_cast<uint8_t>(sample(i));
                    if (!layout.alphaPlane) alpha = static_cast<uint8_t>(sample(3));
                    break;
                default: break;
            }
            if (layout.alphaPlane && hasAlpha) {
                // The plane is indexed as one byte per pixel with no row padding, independent of
                // the layout's stride.
                alpha = out.alpha[uint64_t{y} * width + x];
            }
            target[3] = alpha;
        }
    }
    return rgba;
}

std::string Compare(const BenchFile &file, const Output &out, OutputKind kind,
                    const Bytes &reference) {
    if (kind == OutputKind::kNone) {
        return {};
    }
    if (out.data == nullptr) {
        return "no output";
    }
    if (kind == OutputKind::kFiltered) {
        // For inflaters the reference is zlib's output, not RGBA. The sizes are compared first so
        // that memcmp stays within both buffers.
        if (out.own.size() != reference.size() ||
            std::memcmp(out.own.data(), reference.data(), reference.size()) != 0) {
            return "the inflated data differs from zlib's";
        }
        return {};
    }
    Bytes rgba = ToRgba(file, out);
    const size_t compared = file.colorKey ? 3 : 4;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // The reference must hold four bytes for every pixel of the same image; its length is not
        // tested here.
        if (std::memcmp(&rgba[i], &reference[i], compared) != 0) {
            // Turns the byte offset back into coordinates: at width 100, offset 1000 is pixel 250,
            // reported as (50, 2).
            uint64_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % file.header.width) + ", " +
                   std::to_string(pixel / file.header.width) + ") differs from libpng's";
        }
    }
    return {};
}

}  // namespace pngbench
