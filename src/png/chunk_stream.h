// The IDAT chunk stream: the data of all IDAT chunks as one stream, handed
// to the host as the source of the decoded stream.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// The result every chunk stream routine fails with.
constexpr int32_t kChunkStreamFailure = -9;

// Run when the walk stopped at an IDAT chunk: sets up the chunk stream over
// the file stream and asks the host for the decoded stream (request 19).
// 0, or -5 when the host refuses.
int16_t OpenChunkStream(StreamState *state);

}  // namespace pngfilter
