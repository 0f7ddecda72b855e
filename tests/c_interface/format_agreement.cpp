/*
 * Decodes a PNG through the C interface and through libpng, and reports whether the two agree and,
 * if not, which known cause explains it. Refusals are settled first, then sizes, then pixels, and
 * each stage returns as soon as it has an answer. Only differing pixels lead to a look at the
 * file's own chunks, whose depth, colour type, transparency and gamma choose the cause. An empty
 * cause marks a difference that nothing known accounts for. The C interface's image is freed on
 * every path, after its last use.
 */
#include "c_interface/format_agreement.h"

#include <cstdlib>
#include <cstring>

namespace capitest {
namespace {

// Each byte is widened before the shift, as a byte of 128 or more shifted by 24 would not fit a
// signed int.
uint32_t Be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The IHDR fields and whether a tRNS chunk comes before the image data, read
// here without the library.
struct Stored {
    // The colour type starts at -1 because 0 is a real one, grey.
    int bitDepth = 0, colorType = -1;
    bool transparency = false;
    bool gamma = false;  // libpng's grey goes through gamma tables
};

// Walks the chunks from behind the 8-byte signature up to the first IDAT. Damaged or cut files are
// allowed, so each field is read only after a check that its bytes are there; what was not found
// keeps its default.
Stored ReadStored(const Bytes &png) {
    Stored stored;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        uint32_t length = Be32(&png[at]);
        const char *type = reinterpret_cast<const char *>(&png[at + 4]);
        // The data starts 8 bytes into the chunk, after length and type. Width and height take 8
        // bytes of it, which puts the depth at 16 and the colour type at 17.
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13 && at + 8 + 13 <= png.size()) {
            stored.bitDepth = png[at + 16];
            stored.colorType = png[at + 17];
        }
        if (std::memcmp(type, "tRNS", 4) == 0) stored.transparency = true;
        // libpng's tables are made for a gamma beyond 5 % of 1.
        if (std::memcmp(type, "sRGB", 4) == 0) stored.gamma = true;
        if (std::memcmp(type, "gAMA", 4) == 0 && length == 4 && at + 12 <= png.size()) {
            // The value is in units of 1/100000: 45455 sets the flag, 100000 does not.
            uint32_t gamma = Be32(&png[at + 8]);
            if (gamma < 95000 || gamma > 105000) stored.gamma = true;
        }
        if (std::memcmp(type, "IDAT", 4) == 0 || length > png.size()) break;
        // Length, type and CRC add 12 bytes to the data, so an IHDR of 13 leads from offset 8 to
        // 33.
        at += 12 + size_t{length};
    }
    return stored;
}

}  // namespace

const char *FormatName(pngfilter_format format) {
    switch (format) {
        case PNGFILTER_FORMAT_RGBA8: return "RGBA8";
        case PNGFILTER_FORMAT_RGB8: return "RGB8";
        case PNGFILTER_FORMAT_GRAY8: return "GRAY8";
        case PNGFILTER_FORMAT_BGRA8: return "BGRA8";
    }
    return "?";
}

Agreement CompareWithLibpng(const Bytes &png, pngfilter_format format) {
    Agreement agreement;
    std::string libpngError;
    std::optional<LibpngImage> expected = LibpngDecode(png, format, &libpngError);
    pngfilter_image image;
    int rc = pngfilter_decode_memory(png.data(), png.size(), format, &image);
    if (rc != 0 || !expected) {
        // Two refusals count as agreement, whatever their reasons.
        agreement.same = rc != 0 && !expected;
        // What the filter decodes by design and libpng refuses.
        for (const char *accepted : {"CRC error", "bad adaptive filter value", "Invalid IHDR data",
                                     "PLTE: duplicate", "PLTE: invalid"}) {
            if (rc == 0 && libpngError.find(accepted) != std::string::npos) {
                agreement.cause =
                    std::string("libpng refuses what the filter decodes: ") + accepted;
            }
        }
        // The message is copied into the description before the image is freed.
        agreement.description = rc != 0
                                    ? std::string("the C interface refuses it: ") + image.message
                                    : "libpng refuses it: " + libpngError;
        pngfilter_image_free(&image);
        return agreement;
    }
    size_t bpp = pngfilter_format_bytes(format);
    if (image.width != expected->width || image.height != expected->height ||
        image.stride != size_t{image.width} * bpp) {
        agreement.description = "the sizes differ: " + std::to_string(image.width) + " x " +
                                std::to_string(image.height) + " against libpng's " +
                                std::to_string(expected->width) + " x " +
                                std::to_string(expected->height);
        pngfilter_image_free(&image);
        return agreement;
    }
    size_t pixels = size_t{image.width} * image.height;
    size_t differing = 0, alphaOnly = 0, first = 0;
    int largest = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *ours = image.pixels + i * bpp;
        const uint8_t *theirs = expected->pixels.data() + i * bpp;
        if (std::memcmp(ours, theirs, bpp) == 0) continue;
        // The count is still 0 only at the first difference, so its index is kept.
        if (differing++ == 0) first = i;
        bool colourSame = true;
        for (size_t c = 0; c < bpp; ++c) {
            // Alpha is the fourth byte in RGBA8 and BGRA8; the other formats have none, so there a
            // differing pixel is never counted as alpha only.
            bool alpha = bpp == 4 && c == 3;
            if (ours[c] != theirs[c] && !alpha) colourSame = false;
            if (!alpha) largest = std::max(largest, std::abs(int{ours[c]} - int{theirs[c]}));
        }
        if (colourSame) ++alphaOnly;
    }
    pngfilter_image_free(&image);
    if (differing == 0) {
        agreement.same = true;
        return agreement;
    }
    agreement.description = std::to_string(differing) + " of " + std::to_string(pixels) +
                            " pixels differ (" + std::to_string(alphaOnly) +
                            " in alpha only, largest colour difference " + std::to_string(largest) +
                            ", first at pixel " + std::to_string(first) + ")";
    Stored stored = ReadStored(png);
    bool colour = stored.colorType == 2 || stored.colorType == 6;
    // Every difference must be in alpha alone. For instance, 0x1234 and 0x12FF share their high
    // byte, so a match on high bytes makes both transparent where a full match takes just one.
    if (stored.bitDepth == 16 && stored.transparency && alphaOnly == differing &&
        (stored.colorType == 0 || stored.colorType == 2)) {
        agreement.cause = "the transparent colour of a 16-bit file is matched on the high bytes";
    } else if (format == PNGFILTER_FORMAT_GRAY8 && stored.bitDepth == 16 && colour &&
               (largest <= 1 || stored.gamma)) {
        // Without gamma only a difference of 1 is explained; with it, any size is.
        agreement.cause = stored.gamma ? "grey of 16-bit colour with gamma: libpng's 16-bit tables"
                                       : "grey of 16-bit colour is weighted from the high bytes";
    }
    return agreement;
}

}  // namespace capitest
