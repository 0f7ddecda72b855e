// Releasing what a stream holds.
#pragma once

#include "png/stream_state.h"

namespace pngfilter {

// Frees every block the state holds and closes the decoded stream, each once,
// and nulls their fields; a second call releases nothing.
void ReleaseStream(StreamState *state);

// The same in its three steps, for VwStreamClose, whose host may still use
// the chunk stream while it closes the decoded stream: the chunk buffer and
// the row blocks, then the decoded stream, then the chunk index and the
// snapshot slots (which a chunk stream read may still need).
void ReleaseRowBlocks(StreamState *state);
void CloseDecodedStream(StreamState *state);
void ReleaseIndexAndSlots(StreamState *state);

}  // namespace pngfilter
