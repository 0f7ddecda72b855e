/*
 * Widens 3-byte RGB pixels to 4 bytes, adding alpha or 255 and swapping red and blue on request.
 * On x86, InterleaveRgb runs up to three loops over one row, each starting where the one before
 * stopped: AVX2 while at least 34 pixels remain, SSSE3 while at least 16 do, then the plain loop
 * for the tail. A width of 50 can so split into 32, 16 and 2. On other processors the plain loop
 * does the whole row.
 */
#include "render/row_interleave.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PNGFILTER_INTERLEAVE_SSSE3 1
#endif

namespace pngfilter::host {
namespace {

// The range from..width counts pixels of the whole row, and the three pointers must point at the
// row's start, not at pixel from.
void InterleavePlain(const uint8_t *colour, const uint8_t *alpha, uint32_t from, uint32_t width,
                     bool bgra, uint8_t *out) {
    // Only the outer channels trade places; green stays at byte 1 in both layouts.
    const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
    for (uint32_t x = from; x < width; ++x) {
        const uint8_t *c = colour + 3 * size_t{x};
        uint8_t *o = out + 4 * size_t{x};
        o[red] = c[0];
        o[1] = c[1];
        o[blue] = c[2];
        o[3] = alpha != nullptr ? alpha[x] : 255;
    }
}

#ifdef PNGFILTER_INTERLEAVE_SSSE3

// 16 pixels a step: 48 colour bytes in three loads, regrouped into four
// runs of 12 (alignr), each spread into 4 pixels by pshufb; the alpha bytes
// are spread into byte 3 of each pixel by four more shuffles. Returns the
// pixels done; the rest takes the plain loop.
__attribute__((target("ssse3"))) uint32_t InterleaveSsse3(const uint8_t *colour,
                                                          const uint8_t *alpha, uint32_t width,
                                                          bool bgra, uint8_t *out) {
    // An index of -1 makes pshufb write zero, which leaves byte 3 of each pixel free for alpha to
    // be ORed in. The indices stop at 11, so the last 4 bytes of each input are ignored.
    const __m128i spread =
        bgra ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
             : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // In little-endian order the top byte of each 32-bit value lands in byte 3, the alpha.
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i a0 = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    // The addition raises only byte 3 of each pixel and leaves the -1 bytes alone: indices 0 to 3
    // become 4 to 7, then 8 to 11 and 12 to 15.
    const __m128i a1 = _mm_add_epi8(a0, _mm_set1_epi32(0x04000000));
    const __m128i a2 = _mm_add_epi8(a1, _mm_set1_epi32(0x04000000));
    const __m128i a3 = _mm_add_epi8(a2, _mm_set1_epi32(0x04000000));
    uint32_t x = 0;
    // x never passes width, so the unsigned difference cannot wrap, whereas x + 16 could for a
    // width near the 32-bit limit.
    for (; width - x >= 16; x += 16) {
        const uint8_t *c = colour + 3 * size_t{x};
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 16));
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 32));
        __m128i p0 = _mm_shuffle_epi8(c0, spread);
        // p1 starts at colour byte 12, with the last 4 bytes of c0 and the first 8 of c1. p2
        // starts at byte 24, which is 8 into c1, and p3 at byte 36, which is 4 into c2.
        __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(c1, c0, 12), spread);
        __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(c2, c1, 8), spread);
        __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(c2, 4), spread);
        if (alpha != nullptr) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(alpha + x));
            p0 = _mm_or_si128(p0, _mm_shuffle_epi8(a, a0));
            p1 = _mm_or_si128(p1, _mm_shuffle_epi8(a, a1));
            p2 = _mm_or_si128(p2, _mm_shuffle_epi8(a, a2));
            p3 = _mm_or_si128(p3, _mm_shuffle_epi8(a, a3));
        } else {
            p0 = _mm_or_si128(p0, opaque);
            p1 = _mm_or_si128(p1, opaque);
            p2 = _mm_or_si128(p2, opaque);
            p3 = _mm_or_si128(p3, opaque);
        }
        auto *o = reinterpret_cast<__m128i *>(out + 4 * size_t{x});
        _mm_storeu_si128(o, p0);
        _mm_storeu_si128(o + 1, p1);
        _mm_storeu_si128(o + 2, p2);
        _mm_storeu_si128(o + 3, p3);
    }
    return x;
}

// 32 pixels a step, 8 in each vector: 12 colour bytes of 4 pixels in each
// 128-bit lane (two loads 12 bytes apart), spread as by SSSE3. The last
// load reads 4 bytes past the step's 96, so a step needs 34 pixels left.
__attribute__((target("avx2"))) uint32_t InterleaveAvx2(const uint8_t *colour, const uint8_t *alpha,
                                                        uint32_t width, bool bgra, uint8_t *out) {
    // The 256-bit shuffle works inside each 128-bit lane, so both lanes get the same pattern.
    const __m256i spread = _mm256_broadcastsi128_si256(
        bgra ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
             : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    // Alpha bytes 0-3 into the low lane's pixels, 4-7 into the high lane's.
    const __m256i alphaSpread =
        _mm256_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 4,
                         -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7);
    uint32_t x = 0;
    // The load at k = 3 ends with colour bytes 84 to 99. 34 pixels hold 102 bytes, while 33 hold
    // just 99.
    for (; width - x >= 34; x += 32) {
        const uint8_t *c = colour + 3 * size_t{x};
        auto *o = reinterpret_cast<__m256i *>(out + 4 * size_t{x});
        for (int k = 0; k < 4; ++k) {
            const uint8_t *part = c + 24 * k;
            // Both lanes start on a pixel boundary: for k = 1 they begin at bytes 24 and 36, which
            // are pixels 8 and 12 of the step.
            const __m256i in = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(part))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(part + 12)), 1);
            __m256i pixels = _mm256_shuffle_epi8(in, spread);
            if (alpha != nullptr) {
                // The 8 alpha bytes go into both lanes because the shuffle cannot fetch bytes 4 to
                // 7 for the high lane from the low one.
                const __m256i a = _mm256_broadcastq_epi64(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(alpha + x + 8 * k)));
                pixels = _mm256_or_si256(pixels, _mm256_shuffle_epi8(a, alphaSpread));
            } else {
                pixels = _mm256_or_si256(pixels, opaque);
            }
            _mm256_storeu_si256(o + k, pixels);
        }
    }
    return x;
}

// Must hold before InterleaveAvx2 is called, whose instructions a processor without AVX2 cannot
// run. The static keeps the answer of the first call.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif

}  // namespace

void InterleaveRgb(const uint8_t *colour, const uint8_t *alpha, uint32_t width, bool bgra,
                   uint8_t *out, Interleave how) {
    uint32_t done = 0;
#ifdef PNGFILTER_INTERLEAVE_SSSE3
    if (how == Interleave::kFastest && HasAvx2()) {
        done = InterleaveAvx2(colour, alpha, width, bgra, out);
    }
    // After AVX2 at most 33 pixels are left, so this adds up to two steps. It counts from the
    // moved pointers it is given, hence the addition to done.
    if (how != Interleave::kPlain && HasSsse3()) {
        done +=
            InterleaveSsse3(colour + 3 * size_t{done}, alpha != nullptr ? alpha + done : nullptr,
                            width - done, bgra, out + 4 * size_t{done});
    }
#else
    (void)how;
#endif
    // If no vector loop ran, done is 0 and the whole row is converted here.
    InterleavePlain(colour, alpha, done, width, bgra, out);
}

}  // namespace pngfilter::host
