// One turn of a read call: produce row curRow, keep it as the previous row,
// convert it, hand it to the host, call the break routine.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// The low 16 bits of the break routine's answer: 0 = go on.
uint16_t DeliverNextRow(StreamState *state);

}  // namespace pngfilter
