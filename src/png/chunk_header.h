// Reading one chunk header from the file stream.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Result of a header whose length exceeds PNG's limit of 2^31 - 1.
constexpr int32_t kBadChunkLength = PNGFILTER_RESULT_STREAM_FAILED;

// Reads the next 8-byte header into chunkLen and chunkType and returns the
// read's result. Fewer than 8 bytes read as an IEND chunk of length 0 (the
// end of the file); a length beyond 2^31 - 1 fails with kBadChunkLength.
int32_t ReadChunkHeader(StreamState *state);

}  // namespace pngfilter
