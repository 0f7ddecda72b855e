// Conversions of an unfiltered row into the sample sizes the host takes;
// each works in place on the row (the bytes after the filter-type byte).
#pragma once

#include <cstdint>

namespace pngfilter {

// Moves the alpha samples of a grey + alpha (colorType 4) or RGB + alpha
// (colorType 6) row into alpha (width bytes; the high byte of 16-bit alpha)
// and packs the colour bytes to the front of row.
void SplitAlpha(uint8_t *row, uint8_t *alpha, uint32_t width, uint8_t bitDepth, uint8_t colorType);
// The same for pixels first to width - 1, those before first already split
// (the tail of the instruction-set variants).
void SplitAlphaFrom(uint8_t *row, uint8_t *alpha, uint32_t first, uint32_t width, uint8_t bitDepth,
                    uint8_t colorType);

// Keeps the most significant byte of each of samples 16-bit samples.
void Reduce16To8(uint8_t *row, uint32_t samples);

// Widens ceil(width / 4) bytes of 2-bit samples to twice as many bytes of
// 4-bit samples: grey v becomes 5v, a palette index stays v.
void Widen2To4(uint8_t *row, uint32_t width, bool palette);

}  // namespace pngfilter
