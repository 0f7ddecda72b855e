// Conversions of an unfiltered row to the sample sizes the host takes, in
// place or out of place. Writing runs behind reading (or, for widening, back
// to front), so that in place no byte is overwritten before it has been read.
#include "decode/sample_conversion.h"

#include <cstddef>

namespace pngfilter {

void SplitAlpha(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width, uint8_t bitDepth,
                uint8_t colorType) {
    SplitAlphaFrom(in, out, alpha, 0, width, bitDepth, colorType);
}

void SplitAlphaFrom(const uint8_t *row, uint8_t *to, uint8_t *alpha, uint32_t first, uint32_t width,
                    uint8_t bitDepth, uint8_t colorType) {
    const uint32_t sampleBytes = bitDepth == 16 ? 2 : 1;
    const uint32_t colourBytes = ((colorType & 3) == 2 ? 3 : 1) * sampleBytes;
    // size_t: a row of 2^32 - 1 pixels of 8 bytes is past 32 bits.
    const uint8_t *in = row + size_t{first} * (colourBytes + sampleBytes);
    uint8_t *out = to + size_t{first} * colourBytes;
    for (uint32_t x = first; x < width; ++x) {
        for (uint32_t k = 0; k < colourBytes; ++k) *out++ = in[k];
        alpha[x] = in[colourBytes];  // the alpha sample's high byte
        in += colourBytes + sampleBytes;
    }
}

void Reduce16To8(const uint8_t *in, uint8_t *out, uint32_t samples) {
    for (uint32_t k = 0; k < samples; ++k) out[k] = in[2 * k];
}

void Widen2To4(const uint8_t *row, uint8_t *out, uint32_t width, bool palette) {
    const uint32_t bytes = (width + 3) / 4;
    auto widen = [palette](unsigned v) { return palette ? v : v * 5; };
    for (uint32_t j = bytes; j-- > 0;) {
        const unsigned source = row[j];
        const unsigned p0 = source >> 6, p1 = (source >> 4) & 3, p2 = (source >> 2) & 3,
                       p3 = source & 3;
        out[2 * j + 1] = static_cast<uint8_t>(widen(p2) * 16 + widen(p3));
        out[2 * j] = static_cast<uint8_t>(widen(p0) * 16 + widen(p1));
    }
}

}  // namespace pngfilter
