// Conversions of an unfiltered row into the sample sizes the host takes.
// Each reads `in` (the bytes after the filter-type byte) and writes `out`,
// which is either `in` itself (in place) or a block of its own that does not
// overlap it: out of place, the unfiltered row stays whole, so that it can
// become the previous row without a copy.
#pragma once

#include <cstdint>

namespace pngfilter {

// Moves the alpha samples of a grey + alpha (colorType 4) or RGB + alpha
// (colorType 6) row into alpha (width bytes; the high byte of 16-bit alpha)
// and packs the colour bytes to the front of row.
void SplitAlpha(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width, uint8_t bitDepth,
                uint8_t colorType);
// The same for pixels first to width - 1, those before first already split
// (the tail of the instruction-set variants).
void SplitAlphaFrom(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t first, uint32_t width,
                    uint8_t bitDepth, uint8_t colorType);

// Keeps the most significant byte of each of samples 16-bit samples.
void Reduce16To8(const uint8_t *in, uint8_t *out, uint32_t samples);

// Widens ceil(width / 4) bytes of 2-bit samples to twice as many bytes of
// 4-bit samples: grey v becomes 5v, a palette index stays v.
void Widen2To4(const uint8_t *in, uint8_t *out, uint32_t width, bool palette);

// In place.
inline void SplitAlpha(uint8_t *row, uint8_t *alpha, uint32_t width, uint8_t bitDepth,
                       uint8_t colorType) {
    SplitAlpha(row, row, alpha, width, bitDepth, colorType);
}
inline void Reduce16To8(uint8_t *row, uint32_t samples) {
    Reduce16To8(row, row, samples);
}
inline void Widen2To4(uint8_t *row, uint32_t width, bool palette) {
    Widen2To4(row, row, width, palette);
}

}  // namespace pngfilter
