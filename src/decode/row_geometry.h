// Row geometry: row and pass sizes, pass positions, and the row blocks.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Bits per pixel from bit depth and colour type.
uint32_t BitsPerPixel(const StreamState *state);

// Adam7 placement of pass i (0..6 for passes 1..7).
struct PassLayout {
    uint32_t firstColumn, columnStep, firstRow, rowStep;
};
extern const PassLayout kAdam7[kPassCount];

// Pixels in one row of pass i, and rows of pass i, for an image of the
// given size (0 for an empty pass).
uint32_t PassPixelsPerRow(int pass, uint32_t width);
uint32_t PassRowCount(int pass, uint32_t height);

// Bytes of the whole decoded stream (filter bytes included), in 64 bits.
uint64_t DecodedStreamBytes(const StreamState *state);

// True when rows and the decoded stream fit this interface's 32-bit
// positions: width x bits per pixel within 32 bits, decoded stream at most
// 2^32 - 1 bytes.
bool ImageAddressable(const StreamState *state);

// Sets rowBytes, pixelBytes, passBytes, passStart and curRow and allocates
// the row blocks. 0, or -6 when a block cannot be allocated.
int16_t PrepareRowGeometry(StreamState *state);

}  // namespace pngfilter
