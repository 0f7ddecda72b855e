// One read call on a sectioned stream: rows until the host's break routine
// answers non-zero, with the previous-row snapshot of the call.
#pragma once

#include "png/stream_state.h"

namespace pngfilter {

// Refused with OutBreak(2) once when the file has no image data or 256 calls
// were made on this path.
void ReadCall(StreamState *state);

}  // namespace pngfilter
