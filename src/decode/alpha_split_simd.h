// The instruction-set variants of SplitAlpha (sample_conversion.h), which
// they must match byte for byte, on the row and in the alpha bytes. SSE2
// splits grey + alpha rows; SSSE3 (pshufb) RGB + alpha rows as well. Other
// formats, and the pixels after the last whole block, take the plain
// routine. Run one only where unfilter_dispatch.h says it runs.
#pragma once

#include <cstdint>

namespace pngfilter {

void SplitAlphaSse2(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                    uint8_t bitDepth, uint8_t colorType);
void SplitAlphaSsse3(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                     uint8_t bitDepth, uint8_t colorType);

}  // namespace pngfilter
