// Sub, Average and Paeth reversals with a short per-pixel dependency chain, for
// every whole-byte pixel size (1, 2, 3, 4, 6 and 8 bytes). Included once per
// instruction set by unfilter_simd.cpp, after its target pragma and
// the standard and intrinsics headers, with PNGFILTER_SIMD_ROWS naming the
// namespace of that copy and a `Pick` policy declared in it (see below).
//
// Each block of 16 / D whole pixels is loaded once. Everything that depends
// only on the filtered bytes and the prior row is computed for the whole
// block at once; what is left for each pixel, which must wait for the pixel
// to its left, is a few byte operations:
//   Sub: one addition (for 1- and 2-byte pixels a prefix sum of 16 bytes).
//   Average: with every value complemented (~v = 255 - v), the reversal
//     ~x = avg(~left, ~above) - filtered is two operations (avg rounds up,
//     which the complement turns into the floor the filter needs).
//   Paeth: for a given above b and above-left c the predictor is b for
//     left values a in one interval, c in another and a itself elsewhere:
//     two subtractions, two compares and two selects.
//
// Needs: the SSE2 intrinsics, unfilter.h, <utility>, and struct Pick with
//   static __m128i Select(__m128i mask, __m128i yes, __m128i no);
// No include guard: each inclusion makes another copy.

// The per-block and per-pixel steps must melt into one loop: as calls, the
// left pixel would pass through memory between blocks.
#ifndef PNGFILTER_INLINE
#define PNGFILTER_INLINE __attribute__((always_inline))
#endif

namespace pngfilter::PNGFILTER_SIMD_ROWS {

template <uint32_t D>
constexpr uint32_t kBlockPixels = 16 / D;
template <uint32_t D>
constexpr uint32_t kBlockBytes = kBlockPixels<D> *D;

inline __m128i Load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Bytes [K * D, (K + 1) * D): the lanes of pixel K of a block.
template <uint32_t D, uint32_t K>
inline __m128i PixelLanes() {
    const __m128i low = _mm_srli_si128(_mm_set1_epi8(-1), 16 - D);
    return _mm_slli_si128(low, K * D);
}

template <uint32_t... K, class Step>
PNGFILTER_INLINE inline void EachPixel(std::integer_sequence<uint32_t, K...>, Step &&step) {
    (step(std::integral_constant<uint32_t, K>{}), ...);
}

// Runs block(x, filtered) over whole blocks while 16 bytes can be loaded,
// storing 16 bytes at x each time; returns where the blocks stopped (0 when
// the row is shorter than 16 bytes). The next block's bytes are loaded
// before the store, which for 3- and 6-byte pixels overlaps them: a load
// after that store would wait for it.
template <uint32_t D, class Block>
PNGFILTER_INLINE inline uint32_t EachBlock(uint8_t *row, uint32_t len, Block &&block) {
    constexpr uint32_t kStep = kBlockBytes<D>;
    if (len < 16) return 0;
    uint32_t x = 0;
    __m128i filtered = Load16(row);
    for (;;) {
        const bool more = len - x >= kStep + 16;
        const __m128i next = more ? Load16(row + x + kStep) : filtered;
        Store16(row + x, block(x, filtered));
        x += kStep;
        if (!more) return x;
        filtered = next;
    }
}

// Sub for 1- and 2-byte pixels: a prefix sum of 16 bytes at a time, the
// running sum carried from block to block as the block's last pixel
// repeated across the register.
inline void SubNarrowRow(uint8_t *row, uint32_t len, uint32_t d) {
    __m128i carry = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= len; x += 16) {
        __m128i v = Load16(row + x);
        if (d == 1) v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        Store16(row + x, v);
        const __m128i last = _mm_srli_si128(v, 14);  // bytes 14, 15 at 0, 1
        const __m128i pair =
            d == 1 ? _mm_unpacklo_epi8(_mm_srli_si128(last, 1), _mm_srli_si128(last, 1)) : last;
        carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0);
    }
    const uint32_t start = x < d ? d : x;
    for (x = start; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - d]);
}

// Sub for wider pixels, one pixel at a time.
template <uint32_t D>
void SubRow(uint8_t *row, uint32_t len) {
    constexpr uint32_t kPixels = kBlockPixels<D>;
    __m128i left = _mm_setzero_si128();  // the left pixel in lanes [0, D)
    const uint32_t end = EachBlock<D>(row, len, [&](uint32_t, __m128i filtered) PNGFILTER_INLINE {
        __m128i out = filtered;  // lanes past the block stay as read
        EachPixel(std::make_integer_sequence<uint32_t, kPixels>{}, [&](auto k) PNGFILTER_INLINE {
            constexpr uint32_t kAt = decltype(k)::value * D;
            left = _mm_add_epi8(left, _mm_srli_si128(filtered, kAt));
            out = Pick::Select(PixelLanes<D, decltype(k)::value>(), _mm_slli_si128(left, kAt), out);
        });
        return out;
    });
    if (end == 0) {
        UnfilterSub(row, len, D);
        return;
    }
    for (uint32_t x = end; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - D]);
}

template <uint32_t D>
void AverageRow(uint8_t *row, const uint8_t *prior, uint32_t len) {
    constexpr uint32_t kPixels = kBlockPixels<D>;
    const __m128i ones = _mm_set1_epi8(-1);
    // The left pixel, complemented, in lanes [0, D); the row starts with 0.
    __m128i left = ones;
    const uint32_t end = EachBlock<D>(row, len, [&](uint32_t x, __m128i filtered) PNGFILTER_INLINE {
        const __m128i above = _mm_xor_si128(Load16(prior + x), ones);
        __m128i out = _mm_xor_si128(filtered, ones);  // lanes past the block stay as read
        EachPixel(std::make_integer_sequence<uint32_t, kPixels>{}, [&](auto k) PNGFILTER_INLINE {
            constexpr uint32_t kAt = decltype(k)::value * D;
            left = _mm_sub_epi8(_mm_avg_epu8(left, _mm_srli_si128(above, kAt)),
                                _mm_srli_si128(filtered, kAt));
            out = Pick::Select(PixelLanes<D, decltype(k)::value>(), _mm_slli_si128(left, kAt), out);
        });
        return _mm_xor_si128(out, ones);
    });
    if (end == 0) {
        UnfilterAverage(row, prior, len, D);
        return;
    }
    for (uint32_t x = end; x < len; ++x) {
        row[x] = static_cast<uint8_t>(row[x] + ((unsigned{row[x - D]} + prior[x]) >> 1));
    }
}

template <uint32_t D>
void PaethRow(uint8_t *row, const uint8_t *prior, uint32_t len) {
    constexpr uint32_t kPixels = kBlockPixels<D>;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    // The last chain result; its lanes of the block's last pixel hold the
    // left pixel of the next block. The row starts with 0.
    __m128i last = zero;
    const uint32_t end = EachBlock<D>(row, len, [&](uint32_t x, __m128i filtered) PNGFILTER_INLINE {
        const __m128i b = Load16(prior + x);
        const __m128i c = x == 0 ? _mm_slli_si128(b, D) : Load16(prior + x - D);
        // Reflected (v -> 255 - v, which leaves the predictor's choice
        // alone) where b <= c, so that b' >= c' below. Then, with
        // e = b' - c', the predictor is a unless a' lies strictly between
        // c' - 2e and b'; there it is c below c' - e / 2 and b from there.
        const __m128i s = _mm_cmpeq_epi8(_mm_subs_epu8(b, c), zero);
        const __m128i bp = _mm_xor_si128(b, s);
        const __m128i cp = _mm_xor_si128(c, s);
        const __m128i e = _mm_sub_epi8(bp, cp);
        // Where the interval of a' starts (clamped at 0), its width, and
        // how many of its values give c.
        const __m128i lo = _mm_subs_epu8(_mm_subs_epu8(_mm_adds_epu8(cp, one), e), e);
        const __m128i width = _mm_subs_epu8(bp, lo);
        const __m128i half = _mm_and_si128(_mm_srli_epi16(e, 1), _mm_set1_epi8(0x7F));
        const __m128i toC = _mm_subs_epu8(cp, _mm_adds_epu8(half, lo));
        const __m128i toB = _mm_sub_epi8(width, toC);
        // Back in a's own values: the first a of each interval (reflected
        // intervals start at minus their reflected end), biased by 0x80 so
        // that a signed compare tests "a - start < count" unsigned.
        const __m128i sBias = _mm_xor_si128(s, bias);
        const __m128i startC = _mm_add_epi8(lo, _mm_and_si128(toC, s));
        const __m128i startB = _mm_add_epi8(_mm_add_epi8(lo, toC), _mm_and_si128(toB, s));
        const __m128i fromC = _mm_sub_epi8(_mm_xor_si128(startC, s), sBias);
        const __m128i fromB = _mm_sub_epi8(_mm_xor_si128(startB, s), sBias);
        const __m128i countC = _mm_xor_si128(toC, bias);
        const __m128i countB = _mm_xor_si128(toB, bias);
        const __m128i plusB = _mm_add_epi8(filtered, b);
        const __m128i plusC = _mm_add_epi8(filtered, c);

        __m128i out = filtered;  // lanes past the block stay as read
        __m128i result = last;
        EachPixel(std::make_integer_sequence<uint32_t, kPixels>{}, [&](auto k) PNGFILTER_INLINE {
            constexpr uint32_t kIndex = decltype(k)::value;
            const __m128i a =
                kIndex == 0 ? _mm_srli_si128(result, (kPixels - 1) * D) : _mm_slli_si128(result, D);
            const __m128i isC = _mm_cmpgt_epi8(countC, _mm_sub_epi8(a, fromC));
            const __m128i isB = _mm_cmpgt_epi8(countB, _mm_sub_epi8(a, fromB));
            const __m128i plusA = _mm_add_epi8(filtered, a);
            result = Pick::Select(isC, plusC, Pick::Select(isB, plusB, plusA));
            out = Pick::Select(PixelLanes<D, kIndex>(), result, out);
        });
        last = result;
        return out;
    });
    if (end == 0) {
        UnfilterPaeth(row, prior, len, D);
        return;
    }
    for (uint32_t x = end; x < len; ++x) {
        row[x] = static_cast<uint8_t>(row[x] + PaethPredictor(row[x - D], prior[x], prior[x - D]));
    }
}

// The routines by pixel size; d is 1, 2, 3, 4, 6 or 8.
inline void SubRowFor(uint8_t *row, uint32_t len, uint32_t d) {
    switch (d) {
        case 1:
        case 2: SubNarrowRow(row, len, d); break;
        case 3: SubRow<3>(row, len); break;
        case 4: SubRow<4>(row, len); break;
        case 6: SubRow<6>(row, len); break;
        case 8: SubRow<8>(row, len); break;
        default: UnfilterSub(row, len, d); break;
    }
}

inline void AverageRowFor(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    switch (d) {
        case 1: AverageRow<1>(row, prior, len); break;
        case 2: AverageRow<2>(row, prior, len); break;
        case 3: AverageRow<3>(row, prior, len); break;
        case 4: AverageRow<4>(row, prior, len); break;
        case 6: AverageRow<6>(row, prior, len); break;
        case 8: AverageRow<8>(row, prior, len); break;
        default: UnfilterAverage(row, prior, len, d); break;
    }
}

inline void PaethRowFor(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    switch (d) {
        case 1: PaethRow<1>(row, prior, len); break;
        case 2: PaethRow<2>(row, prior, len); break;
        case 3: PaethRow<3>(row, prior, len); break;
        case 4: PaethRow<4>(row, prior, len); break;
        case 6: PaethRow<6>(row, prior, len); break;
        case 8: PaethRow<8>(row, prior, len); break;
        default: UnfilterPaeth(row, prior, len, d); break;
    }
}

}  // namespace pngfilter::PNGFILTER_SIMD_ROWS
