// Releasing what a stream holds.
#pragma once

#include "png/stream_state.h"

namespace pngfilter {

// Frees every block the state holds and closes the decoded stream, each once,
// and nulls their fields; a second call releases nothing.
void ReleaseStream(StreamState *state);

}  // namespace pngfilter
