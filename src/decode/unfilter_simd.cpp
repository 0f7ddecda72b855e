// The routines of unfilter_simd_rows.h compiled once per instruction set:
// SSE2 selects bytes with and / andnot / or, SSE4.1 with one byte blend
// (pblendvb), AVX2 the same in the three-operand VEX encoding. Each copy
// lives in a namespace of its own, compiled under its own target.
#include "decode/unfilter_simd.h"

#include "decode/unfilter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "decode/simd_target.h"

PNGFILTER_TARGET_BEGIN("sse2")
namespace pngfilter::sse2 {
struct Pick {
    static __m128i Select(__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    }
};
}  // namespace pngfilter::sse2
#define PNGFILTER_SIMD_ROWS sse2
#include "decode/unfilter_simd_rows.h"
#undef PNGFILTER_SIMD_ROWS

namespace pngfilter {
const SimdRows kSse2Rows = {&sse2::SubRowFor, &sse2::AverageRowFor, &sse2::PaethRowFor};

void UnfilterUpSse2(uint8_t *row, const uint8_t *prior, uint32_t len) {
    // Four registers at a time: one at a time leaves the loop's own
    // overhead as the bound.
    const auto add = [&](uint32_t x) PNGFILTER_INLINE {
        const auto *above = reinterpret_cast<const __m128i *>(prior + x);
        auto *here = reinterpret_cast<__m128i *>(row + x);
        _mm_storeu_si128(here, _mm_add_epi8(_mm_loadu_si128(here), _mm_loadu_si128(above)));
    };
    uint32_t x = 0;
    for (; len - x >= 64; x += 64) {
        add(x);
        add(x + 16);
        add(x + 32);
        add(x + 48);
    }
    for (; len - x >= 16; x += 16) add(x);
    for (; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + prior[x]);
}
}  // namespace pngfilter
PNGFILTER_TARGET_END

PNGFILTER_TARGET_BEGIN("sse4.1")
namespace pngfilter::sse41 {
struct Pick {
    static __m128i Select(__m128i mask, __m128i yes, __m128i no) {
        return _mm_blendv_epi8(no, yes, mask);
    }
};
}  // namespace pngfilter::sse41
#define PNGFILTER_SIMD_ROWS sse41
#include "decode/unfilter_simd_rows.h"
#undef PNGFILTER_SIMD_ROWS
namespace pngfilter {
const SimdRows kSse41Rows = {&sse41::SubRowFor, &sse41::AverageRowFor, &sse41::PaethRowFor};
}
PNGFILTER_TARGET_END

PNGFILTER_TARGET_BEGIN("avx2")
namespace pngfilter::avx2 {
using Pick = sse41::Pick;  // the same blend, encoded with VEX here
}
#define PNGFILTER_SIMD_ROWS avx2
#include "decode/unfilter_simd_rows.h"
#undef PNGFILTER_SIMD_ROWS
namespace pngfilter {
const SimdRows kAvx2Rows = {&avx2::SubRowFor, &avx2::AverageRowFor, &avx2::PaethRowFor};
}
PNGFILTER_TARGET_END

namespace pngfilter {
bool Sse2Available() {
    __builtin_cpu_init();  // callers may run before the constructors that do it
    return __builtin_cpu_supports("sse2");
}
bool Sse41Available() {
    __builtin_cpu_init();  // callers may run before the constructors that do it
    return __builtin_cpu_supports("sse4.1");
}
bool Avx2Available() {
    __builtin_cpu_init();  // callers may run before the constructors that do it
    return __builtin_cpu_supports("avx2");
}
}  // namespace pngfilter

#else  // not x86: the plain routines serve, and no variant runs

namespace pngfilter {
const SimdRows kSse2Rows = {&UnfilterSub, &UnfilterAverage, &UnfilterPaeth};
const SimdRows kSse41Rows = kSse2Rows;
const SimdRows kAvx2Rows = kSse2Rows;
bool Sse2Available() {
    return false;
}
bool Sse41Available() {
    return false;
}
bool Avx2Available() {
    return false;
}
void UnfilterUpSse2(uint8_t *row, const uint8_t *prior, uint32_t len) {
    UnfilterUp(row, prior, len);
}
}  // namespace pngfilter

#endif
