// Reading filtered rows from the decoded stream at absolute positions.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Seeks the decoded stream to position (from its start) and reads length
// bytes into dest. True only when every byte arrived and each read reported
// success. When checkSeek is set a failed seek fails the row without a read.
bool ReadDecodedBytes(StreamState *state, uint64_t position, uint8_t *dest, uint64_t length,
                      bool checkSeek);

}  // namespace pngfilter
