// Finding where a deflate block begins in the middle of a stream, by trial:
// a bit offset is taken when a dynamic-Huffman block header zlib accepts
// begins there and its block decodes to its end-of-block code without
// error. A header that decodes to a complete code set by chance is rare,
// and a whole block of chance symbols rarer still; a start found wrongly
// only costs a second decode (the caller checks every start against the
// block boundary the decode before it reached).
#pragma once

#include <cstddef>
#include <cstdint>

#include "parallel_inflate/marker_decoder.h"

namespace pngfilter::host::parallel {

// Tries the bit offsets [from, to) of data (size bytes) in order. On the
// first that passes, returns true with *start set, decoder standing behind
// that first block and its symbols in out[0, *written) (capacity symbols
// of room); false when none passes.
bool FindBlockStart(const uint8_t *data, size_t size, uint64_t from, uint64_t to,
                    MarkerDecoder &decoder, uint16_t *out, size_t capacity, size_t *written,
                    uint64_t *start);

}  // namespace pngfilter::host::parallel
