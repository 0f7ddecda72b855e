// Opening a stream on an instance's stream state.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Fills info, zero-fills the state (its snapshot slots are empty already:
// the state is new or ReleaseStream ran), allocates the chunk buffer and takes the
// IHDR chunk from file. 0, or -1 (colour type or bit depth), -2 (no IHDR
// chunk of 13 bytes), -6 (no memory), -7 (compression method).
int16_t OpenStream(StreamState *state, HostStream *file, OpenInfo *info);

}  // namespace pngfilter
