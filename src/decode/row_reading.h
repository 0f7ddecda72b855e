// Producing image row curRow in rowBuf, from the decoded stream.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// True for images whose rows are converted in place before delivery (alpha,
// 16-bit or 2-bit samples): their previous row is a copy. Other images hand
// the delivered block itself over as the previous row.
bool IsCopyClass(const StreamState *state);

// BREAK_STATUS_ROW when image row curRow is unfiltered in rowBuf,
// BREAK_STATUS_NO_ROW when it could not be read.
uint32_t ReadImageRow(StreamState *state);

// One row of a non-interlaced image: seek, read, unfilter against prevRow.
uint32_t ReadPlainRow(StreamState *state);

}  // namespace pngfilter
