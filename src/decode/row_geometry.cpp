// Row geometry: every row of the image, or of an Adam7 pass, is reached by
// one absolute seek of the decoded stream.
#include "decode/row_geometry.h"

namespace pngfilter {

const PassLayout kAdam7[kPassCount] = {
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2},
};

namespace {

uint64_t RowBytesOf(uint64_t pixels, uint32_t bitsPerPixel) {
    return (pixels * bitsPerPixel + 7) >> 3;
}

// How many of count positions 0, 1, ... fall on first, first + step, ...
uint32_t CountOnGrid(uint32_t count, uint32_t first, uint32_t step) {
    return count > first ? (count - first - 1) / step + 1 : 0;
}

// Passes 3, 5 and 7 start below the first image row and are empty for images
// too short to reach them; passes 1, 2, 4, 6 count as empty only by width.
bool PassEmptyByHeight(int pass, uint32_t height) {
    return kAdam7[pass].firstRow != 0 && height <= kAdam7[pass].firstRow;
}

uint64_t PassRowBytes(const StreamState *state, int pass, uint32_t bitsPerPixel) {
    if (PassEmptyByHeight(pass, state->height)) return 0;
    return RowBytesOf(PassPixelsPerRow(pass, state->width), bitsPerPixel);
}

BlockHandle AllocRowBlock(uint64_t size, bool zeroFill) {
    return AllocBlock(kBlockMovable | (zeroFill ? uint32_t{kBlockZeroFill} : 0u), size);
}

}  // namespace

uint32_t BitsPerPixel(const StreamState *state) {
    uint32_t bits = state->bitDepth;
    if ((state->colorType & 3) == 2) bits = 3u * state->bitDepth;
    if (state->colorType & 4) bits += state->bitDepth;
    return bits;
}

uint32_t PassPixelsPerRow(int pass, uint32_t width) {
    return CountOnGrid(width, kAdam7[pass].firstColumn, kAdam7[pass].columnStep);
}

uint32_t PassRowCount(int pass, uint32_t height) {
    return CountOnGrid(height, kAdam7[pass].firstRow, kAdam7[pass].rowStep);
}

uint64_t DecodedStreamBytes(const StreamState *state) {
    const uint32_t bits = BitsPerPixel(state);
    if (state->interlace == 0) {
        return uint64_t{state->height} * (RowBytesOf(state->width, bits) + 1);
    }
    uint64_t total = 0;
    for (int pass = 0; pass < kPassCount; ++pass) {
        const uint64_t rowBytes = PassRowBytes(state, pass, bits);
        if (rowBytes != 0) total += PassRowCount(pass, state->height) * (rowBytes + 1);
    }
    return total;
}

bool ImageAddressable(const StreamState *state) {
    if (uint64_t{state->width} * BitsPerPixel(state) > UINT32_MAX) return false;
    return DecodedStreamBytes(state) <= UINT32_MAX;
}

int16_t PrepareRowGeometry(StreamState *state) {
    const uint32_t bits = BitsPerPixel(state);
    state->rowBytes = static_cast<uint32_t>(RowBytesOf(state->width, bits));
    // 2-bit rows are widened to 4 bits in place.
    const uint64_t rowBlock =
        (state->bitDepth == 2 ? 2 * uint64_t{state->rowBytes} : state->rowBytes) + 1;
    state->rowBuf = AllocRowBlock(rowBlock, false);
    if (state->rowBuf == 0) return PNGFILTER_RESULT_NO_MEMORY;
    // Zero-filled, so that no row is ever unfiltered against bytes never written.
    state->prevRow = AllocRowBlock(rowBlock, true);
    if (state->prevRow == 0) return PNGFILTER_RESULT_NO_MEMORY;

    if (state->interlace != 0) {
        uint64_t start = 0;
        for (int pass = 0; pass < kPassCount; ++pass) {
            const auto bytes = static_cast<uint32_t>(PassRowBytes(state, pass, bits));
            state->passBytes[pass] = bytes;
            state->passStart[pass] = static_cast<uint32_t>(start);
            if (bytes != 0) start += uint64_t{PassRowCount(pass, state->height)} * (bytes + 1);
            state->passBuf[pass] = AllocRowBlock(uint64_t{bytes} + 1, false);
            if (state->passBuf[pass] == 0) return PNGFILTER_RESULT_NO_MEMORY;
            state->passPrev[pass] = AllocRowBlock(uint64_t{bytes} + 1, true);
            if (state->passPrev[pass] == 0) return PNGFILTER_RESULT_NO_MEMORY;
        }
    } else {
        state->passStart[0] = 0;
        state->passBytes[0] = state->rowBytes;
    }
    state->curRow = 0;
    state->pixelBytes = bits >> 3 != 0 ? bits >> 3 : 1;
    return 0;
}

}  // namespace pngfilter
