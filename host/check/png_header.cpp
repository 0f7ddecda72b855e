/*
 * Turns the 13 bytes of IHDR into fields, judges them, and derives the size of the data rows. The
 * steps are separate and their order matters: ParsePngHeader accepts any bytes, PngHeaderProblem
 * says whether they make a valid header, and PassesOf takes its input as valid. The row sizes it
 * gives leave out the filter byte in front of each row.
 */
#include "check/png_header.h"

#include "check/png_bytes.h"

namespace pngfilter::host {
namespace {

bool DepthAllowed(uint8_t colorType, uint8_t depth) {
    switch (colorType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;

}  // namespace

PngHeader ParsePngHeader(const uint8_t data[13]) {
    return {.width = Be32(data),
            .height = Be32(data + 4),
            .bitDepth = data[8],
            .colorType = data[9],
            .compression = data[10],
            .filterMethod = data[11],
            .interlace = data[12]};
}

std::string PngHeaderProblem(const PngHeader &h) {
    if (h.width == 0 || h.height == 0) {
        return "the image is " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " pixels; PNG needs at least one row and one column";
    }
    // Be32 can give up to 4294967295, but PNG keeps the top bit clear.
    if (h.width > kMaxDimension || h.height > kMaxDimension) {
        return "the image is " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " pixels; PNG allows at most 2147483647 in each direction";
    }
    uint8_t c = h.colorType;
    if (c != 0 && c != 2 && c != 3 && c != 4 && c != 6) {
        return "colour type " + std::to_string(c) + " does not exist (PNG has 0, 2, 3, 4 and 6)";
    }
    if (!DepthAllowed(c, h.bitDepth)) {
        return "bit depth " + std::to_string(h.bitDepth) + " is not allowed with colour type " +
               std::to_string(c);
    }
    if (h.compression != 0) {
        return "compression method " + std::to_string(h.compression) +
               " does not exist (PNG has only 0)";
    }
    if (h.filterMethod != 0) {
        return "filter method " + std::to_string(h.filterMethod) +
               " does not exist (PNG has only 0)";
    }
    if (h.interlace > 1) {
        return "interlace method " + std::to_string(h.interlace) +
               " does not exist (PNG has 0 and 1)";
    }
    return {};
}

uint32_t ChannelsOf(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        // Grey has one sample, and a palette pixel is one index.
        default: return 1;
    }
}

int PassesOf(const PngHeader &h, PassGeometry passes[kMaxPasses]) {
    static constexpr uint32_t kX0[] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr uint32_t kY0[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t kDx[] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr uint32_t kDy[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t bitsPerPixel = uint64_t{ChannelsOf(h.colorType)} * h.bitDepth;
    // Rounds up to whole bytes: 5 columns of 1 bit give (5 + 7) / 8 = 1. The sum is done in 64
    // bits because a row of the greatest width has too many bits for 32 at 64 bits per pixel.
    auto rowBytes = [&](uint64_t columns) { return (columns * bitsPerPixel + 7) / 8; };
    if (h.interlace == 0) {
        passes[0] = {.rows = h.height, .rowBytes = rowBytes(h.width)};
        return 1;
    }
    for (int p = 0; p < kMaxPasses; ++p) {
        // Counts from the pass's first column and rounds up: width 5 in the second pass gives (5 -
        // 4 + 7) / 8 = 1, width 4 gives none. The comparison keeps the unsigned subtraction from
        // wrapping.
        uint64_t columns =
            h.width > kX0[p] ? (uint64_t{h.width} - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        // A pass can have columns but no rows, as the third does at height 4 or less, so rowBytes
        // alone does not tell whether it is empty.
        uint64_t rows = h.height > kY0[p] ? (uint64_t{h.height} - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        // A pass without columns has no rows in the data either.
        passes[p] = columns == 0 ? PassGeometry{} : PassGeometry{rows, rowBytes(columns)};
    }
    return kMaxPasses;
}

}  // namespace pngfilter::host
