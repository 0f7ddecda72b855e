// RGB rows as delivered (3 bytes a pixel, alpha in a row of its own or none)
// into 4-byte RGBA or BGRA pixels: the conversion most files take in the C
// interface. Each routine has a plain loop and an SSSE3 variant (pshufb),
// picked once at run time; both give the same bytes.
#pragma once

#include <cstdint>

namespace pngfilter::host {

enum class Interleave { kPlain, kFastest };

// colour: width RGB pixels; alpha: width bytes, or null for opaque (255).
// bgra swaps red and blue. out: width * 4 bytes.
void InterleaveRgb(const uint8_t *colour, const uint8_t *alpha, uint32_t width, bool bgra,
                   uint8_t *out, Interleave how = Interleave::kFastest);

}  // namespace pngfilter::host
