// Narrow pixels: the left neighbour is carried in a register from byte to
// byte (for 2-byte pixels, one register per byte of the pixel), so that no
// byte waits for the store of the one before it; Sub adds up 16 bytes at a
// time with a prefix sum.
#include "decode/unfilter_narrow.h"

#include "decode/unfilter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define PNGFILTER_SSE2 __attribute__((target("sse2")))
#endif

namespace pngfilter {
namespace {

template <uint32_t D>
void Average(uint8_t *row, const uint8_t *prior, uint32_t len) {
    unsigned left[D] = {};
    uint32_t x = 0;
    for (; x + D <= len; x += D) {
        for (uint32_t k = 0; k < D; ++k) {
            left[k] = (row[x + k] + ((left[k] + prior[x + k]) >> 1)) & 0xFF;
            row[x + k] = static_cast<uint8_t>(left[k]);
        }
    }
    for (uint32_t k = 0; x < len; ++x, ++k) {
        row[x] = static_cast<uint8_t>(row[x] + ((left[k] + prior[x]) >> 1));
    }
}

template <uint32_t D>
void Paeth(uint8_t *row, const uint8_t *prior, uint32_t len) {
    uint8_t left[D] = {};
    uint8_t aboveLeft[D] = {};
    uint32_t x = 0;
    for (; x + D <= len; x += D) {
        for (uint32_t k = 0; k < D; ++k) {
            const uint8_t above = prior[x + k];
            left[k] =
                static_cast<uint8_t>(row[x + k] + PaethPredictor(left[k], above, aboveLeft[k]));
            row[x + k] = left[k];
            aboveLeft[k] = above;
        }
    }
    for (uint32_t k = 0; x < len; ++x, ++k) {
        row[x] = static_cast<uint8_t>(row[x] + PaethPredictor(left[k], prior[x], aboveLeft[k]));
    }
}

}  // namespace

void UnfilterAverageNarrow(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    d == 1 ? Average<1>(row, prior, len) : Average<2>(row, prior, len);
}

void UnfilterPaethNarrow(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    d == 1 ? Paeth<1>(row, prior, len) : Paeth<2>(row, prior, len);
}

#if defined(PNGFILTER_SSE2)
PNGFILTER_SSE2 void UnfilterSubNarrowSse2(uint8_t *row, uint32_t len, uint32_t d) {
    // The running sum of the bytes d apart, carried from block to block as
    // the block's last pixel repeated across the register.
    __m128i carry = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= len; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        if (d == 1) v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), v);
        // The last pixel (one or two bytes) to every position.
        const __m128i last = _mm_srli_si128(v, 14);  // bytes 14, 15 at 0, 1
        const __m128i pair =
            d == 1 ? _mm_unpacklo_epi8(_mm_srli_si128(last, 1), _mm_srli_si128(last, 1)) : last;
        carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0);
    }
    const uint32_t start = x < d ? d : x;
    for (x = start; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - d]);
}
#else
void UnfilterSubNarrowSse2(uint8_t *row, uint32_t len, uint32_t d) {
    UnfilterSub(row, len, d);
}
#endif

}  // namespace pngfilter
