// Gamma curves, tabulated: entry x of row k is
// floor(M * (x / M)^(12 / k) + 0.5) with M = 15 or 255, for k = 1..40.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

constexpr int kGammaRows = 41;                        // k = 0..40; the 256-level table has no row 0
extern const uint8_t kGamma16[kGammaRows][16];        // row 0: all zero
extern const uint8_t kGamma256[kGammaRows - 1][256];  // index k - 1

// Row index k for a gAMA value: (gamma + 5000) / 10000, formed without
// overflow.
uint32_t GammaRowIndex(uint32_t gamma);

// Points gamma16 and gamma256 at the rows for the gAMA value; null where the
// table has no such row (k = 0 for 8-bit samples, k > 40 for both).
void SelectGammaRows(StreamState *state, uint32_t gamma);

}  // namespace pngfilter
