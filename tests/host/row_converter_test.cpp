// The row converter's fast paths give the bytes of its per-pixel loops, for
// every kind of row it takes, every output format and the widths around the
// 16-pixel steps. The loops themselves are held to libpng by the C
// interface's agreement tests.
#include "render/row_converter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hosttest {
namespace {

using pngfilter::host::DeliveredRow;
using pngfilter::host::FilterImageInfo;
using pngfilter::host::Interleave;
using pngfilter::host::Luma;
using pngfilter::host::OutputFormat;
using pngfilter::host::Rgb;
using pngfilter::host::RowConverter;
using pngfilter::host::StoredTransparency;

// A row layout to convert. With stored set, the transparent colour reaches the converter through
// the StoredTransparency argument, and the descriptor's flags stay 0.
struct RowKind {
    const char *name;
    uint32_t kind;
    uint32_t bits;
    uint32_t flags;
    bool stored;  // the file's own tRNS given (an RGB transparent colour)
};

// Each kind is crossed with the four formats and 67 widths, 11 * 4 * 67 = 2948 rows, and each row
// is converted once plainly and once by each of two variants.
const RowKind kKinds[] = {
    {"grey1", IMAGE_KIND_BILEVEL, 1, 0, false},
    {"grey4 transparent colour", IMAGE_KIND_GREY, 4, IMAGE_FLAG_TRANS_COLOR, false},
    {"grey8", IMAGE_KIND_GREY, 8, 0, false},
    {"grey8 + alpha", IMAGE_KIND_GREY, 8, IMAGE_FLAG_GREY_ALPHA, false},
    {"palette1", IMAGE_KIND_PALETTE, 1, 0, false},
    {"palette4 mask", IMAGE_KIND_PALETTE, 4, IMAGE_FLAG_MASK, false},
    {"palette8", IMAGE_KIND_PALETTE, 8, 0, false},
    {"rgb", IMAGE_KIND_RGB, 24, 0, false},
    {"rgb + alpha", IMAGE_KIND_RGB, 24, IMAGE_FLAG_RGB_ALPHA, false},
    {"rgb transparent colour", IMAGE_KIND_RGB, 24, IMAGE_FLAG_TRANS_COLOR, false},
    {"rgb stored transparent colour", IMAGE_KIND_RGB, 24, 0, true},
};

const OutputFormat kFormats[] = {OutputFormat::kRgba8, OutputFormat::kBgra8, OutputFormat::kRgb8,
                                 OutputFormat::kGray8};

// Describes a row of the given kind. The colour 0x403020 has red in its lowest byte, so it stands
// for the bytes 0x20, 0x30, 0x40 in row order.
FilterImageInfo Info(const RowKind &kind, uint32_t width) {
    FilterImageInfo info;
    info.haveDescriptor = true;
    // The transparent colour 0x203040 (grey: 0), which the rows below hold.
    info.descriptor = {
        {52, kind.kind, width, 1, width, 1, kind.bits, 1, 72, 72, kind.flags, 0x403020, 0}};
    // With 200 entries, random 8-bit indices from 200 to 255 fall beyond the palette, so that case
    // is compared too. The green value wraps at 256: entry 100 has 300 - 256 = 44.
    if (kind.kind == IMAGE_KIND_PALETTE) {
        info.palettes = 1;
        for (int i = 0; i < 200; ++i) {
            info.palette.push_back(Rgb{uint8_t(i), uint8_t(3 * i), uint8_t(255 - i)});
        }
        if ((kind.flags & IMAGE_FLAG_MASK) != 0) {
            info.masks = 1;
            info.transparent.assign(info.palette.size(), false);
            // Index 3 fits in 4 bits, so the random nibbles of the masked kind can hit it.
            info.transparent[3] = true;
        }
    }
    return info;
}

TEST(RowConverterTest, FastPathsGiveThePlainLoopsBytes) {
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 random(20270104);
    StoredTransparency stored;
    // The same colour as the descriptor's, here as one 16-bit value per channel.
    stored.colour = std::array<uint16_t, 3>{0x20, 0x30, 0x40};
    for (const RowKind &kind : kKinds) {
        for (OutputFormat format : kFormats) {
            // Up to 67 = 4 * 16 + 3, so rows shorter than a step, exact multiples of 16 and
            // leftovers on either side of them all occur.
            for (uint32_t width = 1; width <= 67; ++width) {
                SCOPED_TRACE(std::string(kind.name) + ", format " +
                             std::to_string(static_cast<int>(format)) + ", width " +
                             std::to_string(width));
                const FilterImageInfo info = Info(kind, width);
                // One byte in front, so that no row starts aligned.
                std::vector<uint8_t> colour(1 + info.RowBytes()), alpha(1 + width);
                for (uint8_t &byte : colour) byte = static_cast<uint8_t>(random());
                for (uint8_t &byte : alpha) byte = static_cast<uint8_t>(random());
                // A random pixel matches a given 24-bit colour about once in 16 million, so the
                // match is planted. Kinds without a transparent colour get the same bytes as an
                // ordinary pixel.
                if (kind.kind == IMAGE_KIND_RGB && width > 2) {
                    // The transparent colour in the first and last pixels.
                    for (uint32_t x : {0u, width - 1}) {
                        // Pixel x starts at 1 + 3 * x because byte 0 is the padding in front of
                        // the row.
                        colour[1 + 3 * x] = 0x20;
                        colour[2 + 3 * x] = 0x30;
                        colour[3 + 3 * x] = 0x40;
                    }
                }
                const bool alphaRows = info.HasAlpha();
                // The row only points into colour and alpha, which must stay unchanged until both
                // variants have run, as all conversions have to see the same bytes.
                const DeliveredRow row{0,
                                       colour.data() + 1,
                                       colour.size() - 1,
                                       alphaRows ? alpha.data() + 1 : nullptr,
                                       alphaRows ? width : 0,
                                       kind.kind == IMAGE_KIND_RGB ? 1u : 32u};
                const StoredTransparency *given = kind.stored ? &stored : nullptr;
                RowConverter plain(info, format, given, Luma(), Interleave::kPlain);
                // The extra byte in front shifts the output off alignment as well. Both buffers
                // start as 0xA5 and are compared whole, so a variant that changes the byte before
                // its row is caught.
                std::vector<uint8_t> expected(plain.RowBytes() + 1, 0xA5);
                plain.Convert(row, expected.data() + 1);
                for (Interleave how : {Interleave::kSsse3, Interleave::kFastest}) {
                    RowConverter fast(info, format, given, Luma(), how);
                    ASSERT_EQ(plain.RowBytes(), fast.RowBytes());
                    std::vector<uint8_t> got(fast.RowBytes() + 1, 0xA5);
                    fast.Convert(row, got.data() + 1);
                    EXPECT_EQ(expected, got) << "variant " << static_cast<int>(how);
                }
            }
        }
    }
}

// By hand: 41 pixels (a 32-pixel step, and 9 left over; 16 and 25 for the
// 16-pixel steps) of RGB with an alpha row into BGRA, and without alpha into
// RGBA.
TEST(RowConverterTest, RgbRowsInterleaveIntoFourBytePixels) {
    constexpr uint32_t kWidth = 41;
    std::vector<uint8_t> colour(kWidth * 3), alpha(kWidth);
    // The channels keep to separate ranges, red 0 to 40, green 100 to 140, blue 200 to 240 and
    // alpha 50 to 90, so swapped channels or a pixel taken from the wrong place cannot match by
    // chance.
    for (uint32_t x = 0; x < kWidth; ++x) {
        colour[3 * x] = uint8_t(x);
        colour[3 * x + 1] = uint8_t(100 + x);
        colour[3 * x + 2] = uint8_t(200 + x);
        alpha[x] = uint8_t(50 + x);
    }
    // The expected values come from the formulas above, so the plain loop is tested here too
    // instead of serving as the yardstick.
    for (Interleave how : {Interleave::kPlain, Interleave::kSsse3, Interleave::kFastest}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::vector<uint8_t> out(kWidth * 4);
        pngfilter::host::InterleaveRgb(colour.data(), alpha.data(), kWidth, true, out.data(), how);
        // Pixels on both sides of the step boundaries at 16 and 32, and the last one, 40, which
        // lies in the leftover.
        for (uint32_t x : {0u, 5u, 15u, 16u, 31u, 32u, 40u}) {
            EXPECT_EQ(out[4 * x], uint8_t(200 + x));
            EXPECT_EQ(out[4 * x + 1], 100 + x);
            EXPECT_EQ(out[4 * x + 2], x);
            EXPECT_EQ(out[4 * x + 3], 50 + x);
        }
        // out still holds the first call's pixels, whose alpha is at most 90, so finding 255
        // proves that a null alpha row made this call write opaque pixels.
        pngfilter::host::InterleaveRgb(colour.data(), nullptr, kWidth, false, out.data(), how);
        for (uint32_t x : {0u, 7u, 15u, 16u, 31u, 32u, 40u}) {
            EXPECT_EQ(out[4 * x], x);
            EXPECT_EQ(out[4 * x + 1], 100 + x);
            EXPECT_EQ(out[4 * x + 2], uint8_t(200 + x));
            EXPECT_EQ(out[4 * x + 3], 255);
        }
    }
}

}  // namespace
}  // namespace hosttest
