// SSE2 filter reversals. Sub, Average and Paeth depend on the pixel to the
// left, so they go one pixel at a time, with all of a pixel's bytes in one
// register; Up has no such dependency and goes 16 bytes at a time.
#include "decode/unfilter_sse2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <cstring>

#define PNGFILTER_SSE2 __attribute__((target("sse2")))

namespace pngfilter {
namespace {

// A pixel's bytes pass through a general register, assembled from loads of
// 4 and 2 bytes, never through a temporary in memory: a narrow store
// followed by a wide load of the same bytes would stall on every pixel.
template <typename T>
inline T Load(const uint8_t *p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
inline void Store(uint8_t *p, T value) {
    std::memcpy(p, &value, sizeof value);
}

template <uint32_t D>
inline uint64_t LoadBytes(const uint8_t *p) {
    static_assert(D == 3 || D == 4 || D == 6 || D == 8);
    if constexpr (D == 3) return Load<uint16_t>(p) | uint32_t{p[2]} << 16;
    if constexpr (D == 4) return Load<uint32_t>(p);
    if constexpr (D == 6) return Load<uint32_t>(p) | uint64_t{Load<uint16_t>(p + 4)} << 32;
    return Load<uint64_t>(p);
}

template <uint32_t D>
inline void StoreBytes(uint8_t *p, uint64_t bytes) {
    if constexpr (D == 3) {
        Store(p, static_cast<uint16_t>(bytes));
        p[2] = static_cast<uint8_t>(bytes >> 16);
    } else if constexpr (D == 4) {
        Store(p, static_cast<uint32_t>(bytes));
    } else if constexpr (D == 6) {
        Store(p, static_cast<uint32_t>(bytes));
        Store(p + 4, static_cast<uint16_t>(bytes >> 32));
    } else {
        Store(p, bytes);
    }
}

template <uint32_t D>
PNGFILTER_SSE2 inline __m128i LoadPixel(const uint8_t *p) {
    const uint64_t bytes = LoadBytes<D>(p);
#if defined(__x86_64__)
    return _mm_cvtsi64_si128(static_cast<long long>(bytes));
#else
    return _mm_set_epi32(0, 0, static_cast<int>(bytes >> 32), static_cast<int>(bytes));
#endif
}

template <uint32_t D>
PNGFILTER_SSE2 inline void StorePixel(uint8_t *p, __m128i v) {
#if defined(__x86_64__)
    const auto bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
#else
    const uint64_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v)) |
                           uint64_t{static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)))}
                               << 32;
#endif
    StoreBytes<D>(p, bytes);
}

template <uint32_t D>
PNGFILTER_SSE2 void Sub(uint8_t *row, uint32_t len) {
    __m128i left = _mm_setzero_si128();
    for (uint32_t x = 0; x + D <= len; x += D) {
        left = _mm_add_epi8(LoadPixel<D>(row + x), left);
        StorePixel<D>(row + x, left);
    }
}

template <uint32_t D>
PNGFILTER_SSE2 void Average(uint8_t *row, const uint8_t *prior, uint32_t len) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (uint32_t x = 0; x + D <= len; x += D) {
        const __m128i above = LoadPixel<D>(prior + x);
        // floor((a + b) / 2): the rounded-up average less the odd bit
        const __m128i average =
            _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
        left = _mm_add_epi8(LoadPixel<D>(row + x), average);
        StorePixel<D>(row + x, left);
    }
}

PNGFILTER_SSE2 inline __m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

PNGFILTER_SSE2 inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Bytes widened to 16-bit lanes, so that the Paeth distances cannot wrap.
template <uint32_t D>
PNGFILTER_SSE2 void Paeth(uint8_t *row, const uint8_t *prior, uint32_t len) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i a = zero;  // left, unfiltered
    __m128i c = zero;  // above left
    for (uint32_t x = 0; x + D <= len; x += D) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<D>(prior + x), zero);
        const __m128i toB = _mm_sub_epi16(b, c);
        const __m128i toA = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(toB);
        const __m128i pb = Abs16(toA);
        const __m128i pc = Abs16(_mm_add_epi16(toA, toB));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // The standard's tie-break: a before b before c.
        __m128i nearest = Select(_mm_cmpeq_epi16(pb, smallest), b, c);
        nearest = Select(_mm_cmpeq_epi16(pa, smallest), a, nearest);
        // Added in 16-bit lanes and masked, so that the next pixel's left
        // neighbour needs no unpacking; packing for the store is off that path.
        const __m128i filtered = _mm_unpacklo_epi8(LoadPixel<D>(row + x), zero);
        a = _mm_and_si128(_mm_add_epi16(filtered, nearest), lowBytes);
        StorePixel<D>(row + x, _mm_packus_epi16(a, zero));
        c = b;
    }
}

}  // namespace

bool Sse2Available() {
    return __builtin_cpu_supports("sse2");
}

PNGFILTER_SSE2 void UnfilterUpSse2(uint8_t *row, const uint8_t *prior, uint32_t len) {
    uint32_t x = 0;
    for (; x + 16 <= len; x += 16) {
        const __m128i sum =
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), sum);
    }
    for (; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + prior[x]);
}

void UnfilterSubSse2(uint8_t *row, uint32_t len, uint32_t d) {
    switch (d) {
        case 3: Sub<3>(row, len); break;
        case 4: Sub<4>(row, len); break;
        case 6: Sub<6>(row, len); break;
        case 8: Sub<8>(row, len); break;
    }
}

void UnfilterAverageSse2(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    switch (d) {
        case 3: Average<3>(row, prior, len); break;
        case 4: Average<4>(row, prior, len); break;
        case 6: Average<6>(row, prior, len); break;
        case 8: Average<8>(row, prior, len); break;
    }
}

void UnfilterPaethSse2(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    switch (d) {
        case 3: Paeth<3>(row, prior, len); break;
        case 4: Paeth<4>(row, prior, len); break;
        case 6: Paeth<6>(row, prior, len); break;
        case 8: Paeth<8>(row, prior, len); break;
    }
}

}  // namespace pngfilter

#else  // not x86: the plain routines serve

namespace pngfilter {
bool Sse2Available() {
    return false;
}
void UnfilterUpSse2(uint8_t *, const uint8_t *, uint32_t) {}
void UnfilterSubSse2(uint8_t *, uint32_t, uint32_t) {}
void UnfilterAverageSse2(uint8_t *, const uint8_t *, uint32_t, uint32_t) {}
void UnfilterPaethSse2(uint8_t *, const uint8_t *, uint32_t, uint32_t) {}
}  // namespace pngfilter

#endif
