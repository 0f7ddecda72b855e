// The one place that chooses among the instruction-set variants of the
// filter reversals and of the alpha split: once per process, from what the processor supports (the
// module has no configuration). Tests name a variant to run each of them.
#pragma once

#include <cstdint>

namespace pngfilter {

enum class UnfilterVariant : uint8_t { kPlain, kSse2, kSse41, kAvx2 };

inline constexpr UnfilterVariant kEveryUnfilterVariant[] = {
    UnfilterVariant::kPlain, UnfilterVariant::kSse2, UnfilterVariant::kSse41,
    UnfilterVariant::kAvx2};

const char *UnfilterVariantName(UnfilterVariant variant);
// True when this build and this processor can run the variant.
bool UnfilterVariantRuns(UnfilterVariant variant);
// The fastest variant that runs here, chosen on the first call.
UnfilterVariant ChosenUnfilterVariant();

// UnfilterRow (unfilter.h) with the given variant, which must run here.
void UnfilterRowWith(UnfilterVariant variant, uint8_t filterType, uint8_t *row,
                     const uint8_t *prior, uint32_t len, uint32_t d);

// SplitAlpha (sample_conversion.h) with the given variant, which must run
// here: SSE2 splits grey + alpha rows, SSE4.1 and AVX2 (which imply SSSE3)
// every format.
void SplitAlphaWith(UnfilterVariant variant, const uint8_t *in, uint8_t *out, uint8_t *alpha,
                    uint32_t width, uint8_t bitDepth, uint8_t colorType);
inline void SplitAlphaWith(UnfilterVariant variant, uint8_t *row, uint8_t *alpha, uint32_t width,
                           uint8_t bitDepth, uint8_t colorType) {
    SplitAlphaWith(variant, row, row, alpha, width, bitDepth, colorType);
}

}  // namespace pngfilter
