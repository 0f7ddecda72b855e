// RGB rows as delivered (3 bytes a pixel, alpha in a row of its own or none)
// into 4-byte RGBA or BGRA pixels: the conversion most files take in the C
// interface. A plain loop, an SSSE3 variant (pshufb, 16 pixels a step) and
// an AVX2 one (32), the fastest the processor runs picked once at run time;
// all give the same bytes.
#pragma once

#include <cstdint>

namespace pngfilter::host {

// kSsse3 stands for SSSE3 at most (for tests of each variant).
enum class Interleave { kPlain, kSsse3, kFastest };

// colour: width RGB pixels; alpha: width bytes, or null for opaque (255).
// bgra swaps red and blue. out: width * 4 bytes.
void InterleaveRgb(const uint8_t *colour, const uint8_t *alpha, uint32_t width, bool bgra,
                   uint8_t *out, Interleave how = Interleave::kFastest);

}  // namespace pngfilter::host
