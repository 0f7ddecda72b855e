// Selecting the gamma rows for a gAMA value.
#include "png/gamma_tables.h"

namespace pngfilter {

uint32_t GammaRowIndex(uint32_t gamma) {
    return static_cast<uint32_t>((uint64_t{gamma} + 5000) / 10000);
}

void SelectGammaRows(StreamState *state, uint32_t gamma) {
    const uint32_t k = GammaRowIndex(gamma);
    state->gamma16 = k < kGammaRows ? kGamma16[k] : nullptr;
    state->gamma256 = k >= 1 && k < kGammaRows ? kGamma256[k - 1] : nullptr;
}

}  // namespace pngfilter
