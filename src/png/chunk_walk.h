// The walk over the chunks between IHDR and the image data.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Announces the section, takes PLTE, tRNS, gAMA and pHYs, skips every other
// chunk, and sends the completed image descriptor. Stops at the first IDAT
// chunk (the file stream then stands behind its header), at IEND or at the
// end of the file. 0, or -2 when a header read or a skip fails.
int16_t WalkChunks(StreamState *state);

// Steps of the walk, one per chunk type taken; each reads the chunk's data
// into chunkBuf and subtracts what it read from chunkLen.
void TakePalette(StreamState *state);
void TakeTransparency(StreamState *state);
void TakeGamma(StreamState *state);
void TakeResolution(StreamState *state);

}  // namespace pngfilter
