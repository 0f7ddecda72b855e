// Producing image row curRow in rowBuf, from the decoded stream.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// BREAK_STATUS_ROW when image row curRow is unfiltered in rowBuf,
// BREAK_STATUS_NO_ROW when it could not be read.
uint32_t ReadImageRow(StreamState *state);

// One row of a non-interlaced image: seek, read, unfilter against prevRow.
uint32_t ReadPlainRow(StreamState *state);

}  // namespace pngfilter
