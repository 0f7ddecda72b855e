// Filter reversals for pixels of 1 and 2 bytes (grey, palette, grey + alpha
// and 16-bit grey), where each byte depends on the one d before it. Same
// contract as the plain routines in unfilter.h, which they must match byte
// for byte; prior is not null.
#pragma once

#include <cstdint>

namespace pngfilter {

// d is 1 or 2. Sub needs SSE2 (see Sse2Available); the others are portable.
void UnfilterSubNarrowSse2(uint8_t *row, uint32_t len, uint32_t d);
void UnfilterAverageNarrow(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
void UnfilterPaethNarrow(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);

}  // namespace pngfilter
