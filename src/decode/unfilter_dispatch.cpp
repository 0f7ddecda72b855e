// Each variant is a table of four routines; Up has no left dependency and
// needs nothing past SSE2, and rows of the first row of an image or pass
// (no prior row) are rare enough for the plain routines.
#include "decode/unfilter_dispatch.h"

#include "decode/alpha_split_simd.h"
#include "decode/sample_conversion.h"
#include "decode/unfilter.h"
#include "decode/unfilter_simd.h"

namespace pngfilter {
namespace {

// Runs the filter reversals and the alpha split with the instruction set chosen for the processor.
// ChosenUnfilterVariant settles on a variant once; UnfilterRowWith then takes its routines from a
// table, while SplitAlphaWith switches on it directly. Neither checks that the variant can run
// here, so the caller must know that beforehand.
struct Routines {
    void (*sub)(uint8_t *row, uint32_t len, uint32_t d);
    void (*up)(uint8_t *row, const uint8_t *prior, uint32_t len);
    void (*average)(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
    void (*paeth)(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
};

constexpr Routines kPlain = {&UnfilterSub, &UnfilterUp, &UnfilterAverage, &UnfilterPaeth};

Routines Of(const SimdRows &rows) {
    return {rows.sub, &UnfilterUpSse2, rows.average, rows.paeth};
}

const Routines &RoutinesOf(UnfilterVariant variant) {
    // Built once, on the first call, even when threads race; the references returned stay valid
    // for the rest of the process.
    static const Routines sse2 = Of(kSse2Rows), sse41 = Of(kSse41Rows), avx2 = Of(kAvx2Rows);
    switch (variant) {
        case UnfilterVariant::kSse2: return sse2;
        case UnfilterVariant::kSse41: return sse41;
        case UnfilterVariant::kAvx2: return avx2;
        default: return kPlain;
    }
}

UnfilterVariant Choose() {
    __builtin_cpu_init();
    static constexpr UnfilterVariant kFastestFirst[] = {
        UnfilterVariant::kAvx2, UnfilterVariant::kSse41, UnfilterVariant::kSse2};
    // The first variant that runs wins, so the order matters: with SSE4.1 but no AVX2 the answer
    // is kSse41, and kSse2 in front would hide both.
    for (UnfilterVariant variant : kFastestFirst) {
        if (UnfilterVariantRuns(variant)) return variant;
    }
    return UnfilterVariant::kPlain;
}

}  // namespace

const char *UnfilterVariantName(UnfilterVariant variant) {
    switch (variant) {
        case UnfilterVariant::kSse2: return "sse2";
        case UnfilterVariant::kSse41: return "sse4.1";
        case UnfilterVariant::kAvx2: return "avx2";
        default: return "plain";
    }
}

bool UnfilterVariantRuns(UnfilterVariant variant) {
    switch (variant) {
        case UnfilterVariant::kSse2: return Sse2Available();
        // SSE2 is asked for as well because Of puts UnfilterUpSse2 into every variant's table.
        case UnfilterVariant::kSse41: return Sse2Available() && Sse41Available();
        case UnfilterVariant::kAvx2: return Sse2Available() && Avx2Available();
        default: return true;
    }
}

UnfilterVariant ChosenUnfilterVariant() {
    static const UnfilterVariant chosen = Choose();
    return chosen;
}

void UnfilterRowWith(UnfilterVariant variant, uint8_t filterType, uint8_t *row,
                     const uint8_t *prior, uint32_t len, uint32_t d) {
    // A null prior has to go to the plain routines, which test for it; UnfilterUpSse2 reads prior
    // without a check.
    const Routines &routines = prior != nullptr ? RoutinesOf(variant) : kPlain;
    switch (filterType) {
        // Sub looks only at bytes to the left in the same row, so it keeps the variant's routine
        // even when prior is null.
        case kFilterSub: RoutinesOf(variant).sub(row, len, d); break;
        case kFilterUp: routines.up(row, prior, len); break;
        case kFilterAverage: routines.average(row, prior, len, d); break;
        case kFilterPaeth: routines.paeth(row, prior, len, d); break;
        default: break;  // None, and types above 4, leave the row as read
    }
}

void SplitAlphaWith(UnfilterVariant variant, const uint8_t *in, uint8_t *out, uint8_t *alpha,
                    uint32_t width, uint8_t bitDepth, uint8_t colorType) {
    switch (variant) {
        case UnfilterVariant::kSse2:
            SplitAlphaSse2(in, out, alpha, width, bitDepth, colorType);
            break;
        case UnfilterVariant::kSse41:
        // AVX2 has no split of its own and shares the SSSE3 one.
        case UnfilterVariant::kAvx2:
            SplitAlphaSsse3(in, out, alpha, width, bitDepth, colorType);
            break;
        default: SplitAlpha(in, out, alpha, width, bitDepth, colorType); break;
    }
}

}  // namespace pngfilter
