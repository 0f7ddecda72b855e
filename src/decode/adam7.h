// Adam7: an interlaced image row built from one row of each pass that has
// pixels in it, so that the host gets complete rows top to bottom.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Reads the pass rows of image row curRow and builds the row in rowBuf.
// All or nothing: pass counters and previous rows change only when every
// pass row succeeded. BREAK_STATUS_ROW or BREAK_STATUS_NO_ROW.
uint32_t ReadInterlacedRow(StreamState *state);

// Places pass i's pixels (source, packed as in PNG) into the image row at
// target, mapping samples through the gamma rows when gamma is set.
void ScatterPassRow(uint8_t *target, const uint8_t *source, uint32_t bitsPerPixel, int pass,
                    uint32_t width, const uint8_t *gamma16, const uint8_t *gamma256);

}  // namespace pngfilter
