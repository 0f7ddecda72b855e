// SSE2 reversals of Sub, Up, Average and Paeth for whole-byte pixels of 3,
// 4, 6 and 8 bytes (Up for any). Same contract as the plain routines in
// unfilter.h, which they must match byte for byte.
#pragma once

#include <cstdint>

namespace pngfilter {

// True when this build and this processor can run the SSE2 routines.
bool Sse2Available();

void UnfilterUpSse2(uint8_t *row, const uint8_t *prior, uint32_t len);
// d is 3, 4, 6 or 8; prior is not null.
void UnfilterSubSse2(uint8_t *row, uint32_t len, uint32_t d);
void UnfilterAverageSse2(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
void UnfilterPaethSse2(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);

}  // namespace pngfilter
