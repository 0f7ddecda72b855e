// Each block loads all its input before it stores: split in place, the
// colour bytes it writes lie at or before the bytes it read, and the next
// block's input lies after them (out of place nothing overlaps). Every store holds only finished
// bytes, so the row beyond the colour bytes keeps what the plain routine
// leaves there.
#include "decode/alpha_split_simd.h"

#include "decode/sample_conversion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "decode/simd_target.h"

namespace pngfilter {
namespace {

bool IsGreyAlpha(uint8_t colorType) {
    return colorType == 4;
}

}  // namespace
}  // namespace pngfilter

PNGFILTER_TARGET_BEGIN("sse2")
namespace pngfilter {
namespace {

__m128i Load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Grey + alpha: the even bytes are grey, the odd ones alpha; 16 pixels.
uint32_t SplitGreyAlpha8(const uint8_t *row, uint8_t *out, uint8_t *alpha, uint32_t width) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const __m128i v0 = Load(row + 2 * x), v1 = Load(row + 2 * x + 16);
        const __m128i grey = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
        const __m128i a = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), grey);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha + x), a);
    }
    return x;
}

// 16-bit grey + alpha: the low word of each little-endian 32-bit lane is
// grey (kept whole), byte 2 the alpha's high byte; 8 pixels. Sign-extended
// words pass the signed saturating pack unchanged.
uint32_t SplitGreyAlpha16(const uint8_t *row, uint8_t *out, uint8_t *alpha, uint32_t width) {
    const __m128i low = _mm_set1_epi32(0xFF);
    uint32_t x = 0;
    for (; width - x >= 8; x += 8) {
        const __m128i v0 = Load(row + 4 * x), v1 = Load(row + 4 * x + 16);
        const __m128i grey = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
        const __m128i words = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 16), low),
                                              _mm_and_si128(_mm_srli_epi32(v1, 16), low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * x), grey);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(alpha + x), _mm_packus_epi16(words, words));
    }
    return x;
}

uint32_t SplitGreyAlpha(const uint8_t *row, uint8_t *out, uint8_t *alpha, uint32_t width,
                        uint8_t bitDepth) {
    return bitDepth == 16 ? SplitGreyAlpha16(row, out, alpha, width)
                          : SplitGreyAlpha8(row, out, alpha, width);
}

}  // namespace

void SplitAlphaSse2(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                    uint8_t bitDepth, uint8_t colorType) {
    const uint32_t done =
        IsGreyAlpha(colorType) ? SplitGreyAlpha(in, out, alpha, width, bitDepth) : 0;
    SplitAlphaFrom(in, out, alpha, done, width, bitDepth, colorType);
}

}  // namespace pngfilter
PNGFILTER_TARGET_END

PNGFILTER_TARGET_BEGIN("ssse3")
namespace pngfilter {
namespace {

// RGB + alpha, 64 bytes of input at a time: each 16 bytes give 12 colour
// bytes (pshufb packs them to the front) and kAlpha alpha bytes (4 pixels of
// 8 bits, 2 of 16); the four colour parts are joined into 48 bytes.
template <int kAlpha>
uint32_t SplitRgbAlpha(const uint8_t *row, uint8_t *to, uint8_t *alpha, uint32_t width,
                       __m128i colour, __m128i alphaBytes) {
    constexpr uint32_t kPixels = 4 * kAlpha, kPixelBytes = 16 / kAlpha;
    uint32_t x = 0;
    for (; width - x >= kPixels; x += kPixels) {
        const uint8_t *in = row + kPixelBytes * x;
        const __m128i v0 = Load(in), v1 = Load(in + 16), v2 = Load(in + 32), v3 = Load(in + 48);
        const __m128i c0 = _mm_shuffle_epi8(v0, colour), c1 = _mm_shuffle_epi8(v1, colour),
                      c2 = _mm_shuffle_epi8(v2, colour), c3 = _mm_shuffle_epi8(v3, colour);
        const __m128i a = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(v0, alphaBytes),
                         _mm_slli_si128(_mm_shuffle_epi8(v1, alphaBytes), kAlpha)),
            _mm_or_si128(_mm_slli_si128(_mm_shuffle_epi8(v2, alphaBytes), 2 * kAlpha),
                         _mm_slli_si128(_mm_shuffle_epi8(v3, alphaBytes), 3 * kAlpha)));
        auto *out = reinterpret_cast<__m128i *>(to + (kPixelBytes - kPixelBytes / 4) * x);
        _mm_storeu_si128(out, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
        if constexpr (kAlpha == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha + x), a);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(alpha + x), a);
        }
    }
    return x;
}

uint32_t SplitRgbAlpha(const uint8_t *row, uint8_t *out, uint8_t *alpha, uint32_t width,
                       uint8_t bitDepth) {
    if (bitDepth == 16) {
        return SplitRgbAlpha<2>(
            row, out, alpha, width,
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1),
            _mm_setr_epi8(6, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    }
    return SplitRgbAlpha<4>(
        row, out, alpha, width,
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1),
        _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
}

}  // namespace

void SplitAlphaSsse3(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                     uint8_t bitDepth, uint8_t colorType) {
    if (IsGreyAlpha(colorType)) {
        SplitAlphaSse2(in, out, alpha, width, bitDepth, colorType);
        return;
    }
    const uint32_t done = SplitRgbAlpha(in, out, alpha, width, bitDepth);
    SplitAlphaFrom(in, out, alpha, done, width, bitDepth, colorType);
}

}  // namespace pngfilter
PNGFILTER_TARGET_END

#else  // not x86: no variant runs; these only keep the dispatch linking

namespace pngfilter {
void SplitAlphaSse2(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                    uint8_t bitDepth, uint8_t colorType) {
    SplitAlpha(in, out, alpha, width, bitDepth, colorType);
}
void SplitAlphaSsse3(const uint8_t *in, uint8_t *out, uint8_t *alpha, uint32_t width,
                     uint8_t bitDepth, uint8_t colorType) {
    SplitAlpha(in, out, alpha, width, bitDepth, colorType);
}
}  // namespace pngfilter

#endif
